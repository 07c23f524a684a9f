-- Which export file carried an order, and when: one row each time an order moves from status 0
-- to 1. A trigger writes it in the transaction that marks the order exported, so the record
-- cannot miss an export or name one that did not happen, whichever way the order was marked.
-- EXPORTEDUTC is UTC ('YYYY-MM-DD HH:MM:SS'); FILENAME is the export file of the order's BIS
-- as defined at that moment.
CREATE TABLE ORDEREXPORTRECORD (
    ORDERID     TEXT NOT NULL,
    BISID       INTEGER,
    FILENAME    TEXT,
    EXPORTEDUTC TIMESTAMP NOT NULL
);
CREATE INDEX ORDEREXPORTRECORD_ORDER ON ORDEREXPORTRECORD (ORDERID);

CREATE TRIGGER ORDERHEADER_EXPORTED AFTER UPDATE OF ORDERSTATUS ON ORDERHEADER
WHEN OLD.ORDERSTATUS = 0 AND NEW.ORDERSTATUS = 1
BEGIN
    INSERT INTO ORDEREXPORTRECORD (ORDERID, BISID, FILENAME, EXPORTEDUTC)
    VALUES (NEW.ORDERID, NEW.BISID, (SELECT MIN(FILENAME) FROM ORDEREXPORTFILE WHERE BISID = NEW.BISID),
            strftime('%Y-%m-%d %H:%M:%S', 'now'));
END;
