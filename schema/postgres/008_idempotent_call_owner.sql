-- An Idempotency-Key's call is settled when the process that answered it died or its deadline
-- passed: OWNER names that process ("host:pid:start"), DEADLINEUTC the last moment its call can
-- still be running, and INTENTKEY the payment intent the call committed before its request went
-- out (NULL while nothing was sent). The next request with the key learns the outcome through
-- the intent, or runs the call when nothing was sent; it is never left answering "still being
-- answered".
ALTER TABLE IDEMPOTENTCALL ADD COLUMN OWNER TEXT;
ALTER TABLE IDEMPOTENTCALL ADD COLUMN DEADLINEUTC TEXT;
ALTER TABLE IDEMPOTENTCALL ADD COLUMN INTENTKEY TEXT;
