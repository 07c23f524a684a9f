-- Answers of the HTTP API's money-moving calls (authorise, re-authorise, refund, order request)
-- that came with an Idempotency-Key header, per caller: the same key from the same caller gets
-- the first answer again and moves no money a second time. A row is claimed (STATUS 0) before
-- the call runs and holds the answer once it is made. REQUESTHASH is a keyed fingerprint of the
-- method, path and body (the key is a file of the home), so a key sent again with another
-- request is refused; the body itself (it may hold a card number) is never stored.
CREATE TABLE IDEMPOTENTCALL (
    CALLER      TEXT NOT NULL,
    IDEMKEY     TEXT NOT NULL,
    REQUESTHASH TEXT NOT NULL,
    STATUS      INTEGER NOT NULL,
    ANSWER      TEXT,
    CREATEDUTC  TEXT NOT NULL,
    PRIMARY KEY (CALLER, IDEMKEY)
);
