-- Requisition broker sample data: what order requests tell of the products. Cobalt Retail (3)
-- and Acme Industries (1) are buying organisations; their order request and acknowledgement
-- addresses point at the buyer simulator (qelorder buyer-sim, port 18080).
UPDATE PRODUCT SET COMMODITYCODE = '31161500' WHERE PRODUCTID = 1;
UPDATE PRODUCT SET COMMODITYCODE = '26101700', CONTRACTCODE = 'CT-2024-07', CONTRACTLINE = '3' WHERE PRODUCTID = 2;
UPDATE PRODUCT SET COMMODITYCODE = '56101700' WHERE PRODUCTID = 3;
UPDATE PRODUCT SET COMMODITYCODE = '31161600', CONTRACTCODE = 'CT-2024-07', CONTRACTLINE = '8' WHERE PRODUCTID = 4;
