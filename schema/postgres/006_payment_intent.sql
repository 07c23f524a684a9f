-- Payment intents: every request that moves money (capture, authorise-and-capture, refund) is
-- recorded here and committed BEFORE it is sent. INTENTKEY is our own key, unique to the intent
-- and sent to the gateway with the request ("idempotency_key"), so that the gateway can answer a
-- repeated request with its first reply and tell us later what became of the request.
-- STATE: 'open' until the outcome is recorded; 'accepted' or 'refused' once it is, in the same
-- transaction as the log row and the line statuses; 'void' when the gateway never acted on it.
-- An open intent whose run has ended is a payment whose outcome is unknown: the order is held
-- until a run or `qelorder payments reconcile` learns the outcome from the gateway.
-- REQUEST holds the request as sent (form text, the card number sealed), for sending it again
-- with the same key.
CREATE TABLE PAYMENTINTENT (
    INTENTKEY   TEXT PRIMARY KEY,
    ORDERID     TEXT NOT NULL,
    KIND        TEXT NOT NULL,
    LINES       TEXT NOT NULL,
    AMOUNT      TEXT NOT NULL,
    STATE       TEXT NOT NULL,
    REQUEST     TEXT,
    REQUESTID   TEXT,
    NOTE        TEXT,
    CREATEDUTC  TEXT NOT NULL,
    CLOSEDUTC   TEXT
);
CREATE INDEX PAYMENTINTENT_ORDER ON PAYMENTINTENT (ORDERID, STATE);
