-- Test switches of the storage routes: how the gateway answers for an object that is missing,
-- and a probe that is refused. A test (as the administrator) turns a switch on by inserting its
-- name into storage.test_switches and off by deleting it. Without any, a missing object is a 404
-- ({"statusCode": "404", "error": "not_found"}) and a probe (HEAD) of an object answers 200 when it
-- exists and 404 when it does not. The switches give the other forms the hosted service uses:
--   'missing_as_error_code'    a missing object is a 400 whose error code is "not_found";
--   'missing_in_message'       a missing object is a 400 with the error "invalid_request" whose
--                              message is the JSON text {"statusCode":"404","error":"not_found"};
--   'probe_bad_request'        every probe answers 400 (a malformed request), whatever is stored.

create table storage.test_switches (
  name text not null check (name in ('missing_as_error_code', 'missing_in_message', 'probe_bad_request')),
  constraint test_switches_pkey primary key (name)
);
revoke all on storage.test_switches from public;

-- The switches that are on, as a JSON array of names; read by the gateway under the caller's role.
create function storage.test_switches_on() returns text
  language sql stable security definer set search_path = storage
  as $$ select coalesce(json_agg(name order by name), '[]'::json)::text from storage.test_switches $$;
revoke all on function storage.test_switches_on() from public;
grant execute on function storage.test_switches_on() to authenticated, service_role;
