-- Each request role's statement timeout, as the hosted backend sets them: a request that runs
-- longer is cancelled (SQLSTATE 57014) and frees its connection for the others. The gateway reads
-- these settings with the schema and applies its role's in every request's transaction (a SET ROLE
-- alone does not apply what ALTER ROLE sets).
alter role anon set statement_timeout = '3s';
alter role authenticated set statement_timeout = '8s';
