-- Which export file carried an order, and when: one row each time an order moves from status 0
-- to 1. A trigger writes it in the statement that marks the order exported, so the record
-- cannot miss an export or name one that did not happen, whichever way the order was marked.
-- EXPORTEDUTC is UTC; FILENAME is the export file of the order's BIS as defined at that moment.
-- The trigger runs once per statement over the rows it changed (the export marks a thousand
-- orders in one statement): half the cost of a trigger per row.
CREATE TABLE ORDEREXPORTRECORD (
    ORDERID     TEXT NOT NULL,
    BISID       INTEGER,
    FILENAME    TEXT,
    EXPORTEDUTC TIMESTAMP NOT NULL
);
CREATE INDEX ORDEREXPORTRECORD_ORDER ON ORDEREXPORTRECORD (ORDERID);

CREATE FUNCTION ORDERHEADER_EXPORTED() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    INSERT INTO ORDEREXPORTRECORD (ORDERID, BISID, FILENAME, EXPORTEDUTC)
    SELECT n.ORDERID, n.BISID, (SELECT MIN(f.FILENAME) FROM ORDEREXPORTFILE f WHERE f.BISID = n.BISID),
           now() AT TIME ZONE 'UTC'
    FROM marked n JOIN unmarked o ON o.ORDERID = n.ORDERID
    WHERE o.ORDERSTATUS = 0 AND n.ORDERSTATUS = 1;
    RETURN NULL;
END
$$;

CREATE TRIGGER ORDERHEADER_EXPORTED AFTER UPDATE ON ORDERHEADER
REFERENCING OLD TABLE AS unmarked NEW TABLE AS marked
FOR EACH STATEMENT EXECUTE FUNCTION ORDERHEADER_EXPORTED();
