-- Requisitions of buying organisations and the order requests sent to them (SQLite).
-- A requisition keeps its id with the order it became; one requisition id per business
-- partner can become one order only (other orders leave REQUISITIONID empty).
ALTER TABLE ORDERHEADER ADD COLUMN REQUISITIONID TEXT;
CREATE UNIQUE INDEX ORDERHEADER_REQUISITION ON ORDERHEADER (BUSINESSPARTNERID, REQUISITIONID);

-- What an order request tells of a product: its commodity and the contract it is sold under.
ALTER TABLE PRODUCT ADD COLUMN COMMODITYCODE TEXT;
ALTER TABLE PRODUCT ADD COLUMN CONTRACTCODE TEXT;
ALTER TABLE PRODUCT ADD COLUMN CONTRACTLINE TEXT;
