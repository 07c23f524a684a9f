-- Which export file carried an order, and when: one row each time an order moves from status 0
-- to 1. A trigger writes it in the statement that marks the order exported, so the record
-- cannot miss an export or name one that did not happen, whichever way the order was marked.
-- EXPORTEDUTC is UTC; FILENAME is the export file of the order's BIS as defined at that moment.
-- The trigger is per row with a WHEN condition, so that it runs only for the rows an export marks
-- and never for the other updates of ORDERHEADER (confirmation, payments, billing fulfilment).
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
    VALUES (NEW.ORDERID, NEW.BISID, (SELECT MIN(f.FILENAME) FROM ORDEREXPORTFILE f WHERE f.BISID = NEW.BISID),
            now() AT TIME ZONE 'UTC');
    RETURN NULL;
END
$$;

CREATE TRIGGER ORDERHEADER_EXPORTED AFTER UPDATE OF ORDERSTATUS ON ORDERHEADER
FOR EACH ROW WHEN (OLD.ORDERSTATUS = 0 AND NEW.ORDERSTATUS = 1)
EXECUTE FUNCTION ORDERHEADER_EXPORTED();
