-- Test switches of the account's links and sessions. A test (as the administrator) turns a switch
-- on by inserting its name into auth.test_switches and off by deleting it:
--   'link_error_fragment'   an opened mail link is refused, so the redirect carries the error in
--                           its fragment (error, error_code, error_description) and no code;
--   'link_implicit_tokens'  an opened mail link ignores the waiting PKCE flow and hands out the
--                           session itself, so the redirect carries access and refresh tokens in
--                           its fragment instead of a code.
-- auth.revoke_sessions(email) ends every session of an account, as a password change or a
-- removal on another device would: the refresh tokens stop working, the account's devices are
-- signed out at their next refresh.

create table auth.test_switches (
  name text not null check (name in ('link_error_fragment', 'link_implicit_tokens')),
  constraint test_switches_pkey primary key (name)
);
revoke all on auth.test_switches from public;

create function auth.test_switch_on(p_name text) returns boolean
  language sql stable
  as $$ select exists (select 1 from auth.test_switches where name = p_name) $$;

-- The link check of 0006 stays as it is under its own name; the gateway's entry applies the
-- switches first.
alter function auth.verify(text, text) rename to verify_link;

create function auth.verify(p_token text, p_type text) returns jsonb
  language plpgsql volatile
  as $$
begin
  if auth.test_switch_on('link_error_fragment') then
    perform auth.refuse(403, 'otp_expired', 'Email link is invalid or has expired');
  end if;
  if auth.test_switch_on('link_implicit_tokens') then
    delete from auth.flow_state f
     using auth.one_time_tokens t
     where t.token_hash = auth.token_hash(coalesce(p_token, '')) and t.kind = p_type and t.used_at is null
       and f.user_id = t.user_id and f.auth_code_hash is null;
  end if;
  return auth.verify_link(p_token, p_type);
end $$;

create function auth.revoke_sessions(p_email text) returns integer
  language plpgsql volatile
  as $$
declare
  n integer;
begin
  delete from auth.sessions s using auth.users u
   where s.user_id = u.id and u.email = lower(trim(coalesce(p_email, '')));
  get diagnostics n = row_count;
  return n;
end $$;

revoke all on function auth.verify(text, text), auth.verify_link(text, text), auth.revoke_sessions(text),
  auth.test_switch_on(text) from public;
grant execute on function auth.verify(text, text) to authenticator;
alter function auth.verify(text, text) security definer set search_path = pg_catalog, pg_temp;
alter function auth.test_switch_on(text) security definer set search_path = pg_catalog, pg_temp;
