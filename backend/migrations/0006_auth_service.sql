-- The auth service's rules: passwords, confirmation and recovery mails, sessions with rotating
-- refresh tokens and the one-time codes of the PKCE flow. The gateway only signs access tokens
-- and turns these functions' answers into HTTP; every rule lives here. Secrets (passwords,
-- refresh tokens, link tokens, auth codes) are stored as hashes only; the mail sink keeps the
-- mails as they would have been sent, links included, readable by the administrator alone.
--
-- A refusal is raised with the SQLSTATE "PT" followed by its HTTP status, the error code in
-- the hint and the text in the message.

alter table auth.users
  add column encrypted_password text,
  add column email_confirmed_at timestamptz,
  add column last_sign_in_at timestamptz,
  add column updated_at timestamptz not null default now(),
  add column raw_user_meta_data jsonb not null default '{}',
  add column raw_app_meta_data jsonb not null default '{"provider": "email", "providers": ["email"]}';

create table auth.sessions (
  id uuid not null default gen_random_uuid(),
  user_id uuid not null references auth.users (id) on delete cascade,
  method text not null,
  created_at timestamptz not null default now(),
  constraint sessions_pkey primary key (id)
);

create table auth.refresh_tokens (
  id bigint generated always as identity,
  token_hash text not null,
  session_id uuid not null references auth.sessions (id) on delete cascade,
  revoked_at timestamptz,
  created_at timestamptz not null default now(),
  constraint refresh_tokens_pkey primary key (id),
  constraint refresh_tokens_token_hash_key unique (token_hash)
);

-- Tokens of the links in confirmation and recovery mails.
create table auth.one_time_tokens (
  id bigint generated always as identity,
  user_id uuid not null references auth.users (id) on delete cascade,
  kind text not null check (kind in ('signup', 'recovery')),
  token_hash text not null,
  created_at timestamptz not null default now(),
  used_at timestamptz,
  constraint one_time_tokens_pkey primary key (id),
  constraint one_time_tokens_token_hash_key unique (token_hash)
);

-- PKCE: the challenge sent with a sign-up or recovery request, and the one-time code that the
-- confirmed link hands out in exchange.
create table auth.flow_state (
  id uuid not null default gen_random_uuid(),
  user_id uuid not null references auth.users (id) on delete cascade,
  code_challenge text not null,
  code_challenge_method text not null check (code_challenge_method in ('s256', 'plain')),
  authentication_method text not null,
  auth_code_hash text,
  created_at timestamptz not null default now(),
  constraint flow_state_pkey primary key (id)
);

create table auth.mail_sink (
  id bigint generated always as identity,
  recipient text not null,
  kind text not null,
  link text not null,
  sent_at timestamptz not null default now(),
  constraint mail_sink_pkey primary key (id)
);

create function auth.refuse(status int, code text, message text) returns void
  language plpgsql
  as $$
begin
  raise exception using errcode = 'PT' || status::text, message = message, hint = code;
end $$;

create function auth.token_hash(token text) returns text
  language sql immutable
  as $$ select encode(public.digest(token, 'sha256'), 'hex') $$;

create function auth.new_secret() returns text
  language sql volatile
  as $$ select encode(public.gen_random_bytes(24), 'hex') $$;

-- The user as the auth service shows it.
create function auth.user_json(u auth.users) returns jsonb
  language sql stable
  as $$
    select jsonb_build_object(
      'id', u.id, 'aud', 'authenticated', 'role', 'authenticated', 'email', u.email, 'phone', '',
      'email_confirmed_at', u.email_confirmed_at, 'confirmed_at', u.email_confirmed_at,
      'last_sign_in_at', u.last_sign_in_at, 'created_at', u.created_at, 'updated_at', u.updated_at,
      'app_metadata', u.raw_app_meta_data, 'user_metadata', u.raw_user_meta_data,
      'identities', '[]'::jsonb, 'is_anonymous', false)
  $$;

-- A new session of `uid` signed in by `method`: its first refresh token and the answer the
-- gateway turns into tokens.
create function auth.open_session(uid uuid, method text) returns jsonb
  language plpgsql volatile
  as $$
declare
  sid uuid;
  token text := auth.new_secret();
  u auth.users;
begin
  insert into auth.sessions (user_id, method) values (uid, method) returning id into sid;
  insert into auth.refresh_tokens (token_hash, session_id) values (auth.token_hash(token), sid);
  update auth.users set last_sign_in_at = now() where id = uid returning * into u;
  return jsonb_build_object('user', auth.user_json(u), 'session_id', sid, 'method', method,
                            'refresh_token', token);
end $$;

create function auth.password_matches(u auth.users, password text) returns boolean
  language sql immutable
  as $$ select u.encrypted_password is not null and password is not null
               and u.encrypted_password = public.crypt(password, u.encrypted_password) $$;

create function auth.check_password(password text) returns void
  language plpgsql
  as $$
begin
  if password is null or length(password) < 6 then
    perform auth.refuse(422, 'weak_password', 'Password should be at least 6 characters.');
  end if;
end $$;

-- Records a mail with a link to the auth service's verify endpoint; `site` is the service's
-- base URL and `redirect` the already-escaped address the link leads on to (or empty).
create function auth.send_link(uid uuid, kind text, site text, redirect text) returns void
  language plpgsql volatile
  as $$
declare
  token text := auth.new_secret();
  address text;
begin
  insert into auth.one_time_tokens (user_id, kind, token_hash) values (uid, kind, auth.token_hash(token));
  select email into address from auth.users where id = uid;
  insert into auth.mail_sink (recipient, kind, link)
  values (address, kind, site || '/verify?token=' || token || '&type=' || kind
                         || case when coalesce(redirect, '') = '' then '' else '&redirect_to=' || redirect end);
end $$;

create function auth.start_flow(uid uuid, challenge text, method text, auth_method text) returns void
  language plpgsql volatile
  as $$
begin
  if coalesce(challenge, '') = '' then return; end if;
  if lower(coalesce(method, 's256')) not in ('s256', 'plain') then
    perform auth.refuse(400, 'validation_failed', 'Unsupported code challenge method');
  end if;
  delete from auth.flow_state where user_id = uid and authentication_method = auth_method;
  insert into auth.flow_state (user_id, code_challenge, code_challenge_method, authentication_method)
  values (uid, challenge, lower(coalesce(method, 's256')), auth_method);
end $$;

create function auth.sign_up(p_email text, p_password text, p_data jsonb, p_challenge text, p_method text,
                             p_site text, p_redirect text) returns jsonb
  language plpgsql volatile
  as $$
declare
  u auth.users;
  address text := lower(trim(coalesce(p_email, '')));
begin
  if address !~ '^[^@\s]+@[^@\s]+\.[^@\s]+$' then
    perform auth.refuse(400, 'validation_failed', 'Unable to validate email address: invalid format');
  end if;
  perform auth.check_password(p_password);
  select * into u from auth.users where email = address;
  if found and u.email_confirmed_at is not null then
    perform auth.refuse(422, 'user_already_exists', 'User already registered');
  end if;
  if found then
    update auth.users set encrypted_password = public.crypt(p_password, public.gen_salt('bf')),
                          raw_user_meta_data = coalesce(p_data, '{}'), updated_at = now()
     where id = u.id returning * into u;
  else
    insert into auth.users (email, encrypted_password, raw_user_meta_data)
    values (address, public.crypt(p_password, public.gen_salt('bf')), coalesce(p_data, '{}'))
    returning * into u;
  end if;
  perform auth.start_flow(u.id, p_challenge, p_method, 'email/signup');
  perform auth.send_link(u.id, 'signup', p_site, p_redirect);
  return auth.user_json(u);
end $$;

create function auth.resend(p_email text, p_type text, p_site text, p_redirect text) returns void
  language plpgsql volatile
  as $$
declare
  u auth.users;
begin
  if p_type is distinct from 'signup' then
    perform auth.refuse(400, 'validation_failed', 'Unsupported resend type');
  end if;
  select * into u from auth.users where email = lower(trim(coalesce(p_email, '')));
  -- Unknown or confirmed addresses get the same answer, so the answer tells nobody who exists.
  if found and u.email_confirmed_at is null then
    perform auth.send_link(u.id, 'signup', p_site, p_redirect);
  end if;
end $$;

create function auth.recover(p_email text, p_challenge text, p_method text, p_site text, p_redirect text)
  returns void
  language plpgsql volatile
  as $$
declare
  u auth.users;
begin
  select * into u from auth.users where email = lower(trim(coalesce(p_email, '')));
  if found then
    perform auth.start_flow(u.id, p_challenge, p_method, 'recovery');
    perform auth.send_link(u.id, 'recovery', p_site, p_redirect);
  end if;
end $$;

-- The link of a mail was opened: with a PKCE flow waiting, a one-time code to exchange
-- ({"user", "auth_code"}); without, a session.
create function auth.verify(p_token text, p_type text) returns jsonb
  language plpgsql volatile
  as $$
declare
  t auth.one_time_tokens;
  f auth.flow_state;
  code text;
  u auth.users;
begin
  select * into t from auth.one_time_tokens
   where token_hash = auth.token_hash(coalesce(p_token, '')) and kind = p_type and used_at is null
     and created_at > now() - interval '24 hours'
   for update;
  if not found then
    perform auth.refuse(403, 'otp_expired', 'Email link is invalid or has expired');
  end if;
  update auth.one_time_tokens set used_at = now() where id = t.id;
  update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()), updated_at = now()
   where id = t.user_id returning * into u;
  select * into f from auth.flow_state
   where user_id = t.user_id and authentication_method = case p_type when 'signup' then 'email/signup' else 'recovery' end
     and auth_code_hash is null
   order by created_at desc limit 1;
  if found then
    code := auth.new_secret();
    update auth.flow_state set auth_code_hash = auth.token_hash(code), created_at = now() where id = f.id;
    return jsonb_build_object('user', auth.user_json(u), 'auth_code', code);
  end if;
  return auth.open_session(t.user_id, case p_type when 'signup' then 'otp' else 'recovery' end);
end $$;

create function auth.password_grant(p_email text, p_password text) returns jsonb
  language plpgsql volatile
  as $$
declare
  u auth.users;
begin
  select * into u from auth.users where email = lower(trim(coalesce(p_email, '')));
  if not found or not auth.password_matches(u, p_password) then
    perform auth.refuse(400, 'invalid_credentials', 'Invalid login credentials');
  end if;
  if u.email_confirmed_at is null then
    perform auth.refuse(400, 'email_not_confirmed', 'Email not confirmed');
  end if;
  return auth.open_session(u.id, 'password');
end $$;

-- A refresh token is good once: it is exchanged for the next one of the same session. A token
-- used again within 10 s (two requests of one client racing) gets that same next token.
create function auth.refresh_grant(p_token text) returns jsonb
  language plpgsql volatile
  as $$
declare
  r auth.refresh_tokens;
  s auth.sessions;
  token text := auth.new_secret();
  u auth.users;
begin
  select * into r from auth.refresh_tokens where token_hash = auth.token_hash(coalesce(p_token, '')) for update;
  if not found then
    perform auth.refuse(400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found');
  end if;
  if r.revoked_at is not null then
    perform auth.refuse(400, 'refresh_token_already_used', 'Invalid Refresh Token: Already Used');
  end if;
  select * into s from auth.sessions where id = r.session_id;
  update auth.refresh_tokens set revoked_at = now() where id = r.id;
  insert into auth.refresh_tokens (token_hash, session_id) values (auth.token_hash(token), s.id);
  select * into u from auth.users where id = s.user_id;
  return jsonb_build_object('user', auth.user_json(u), 'session_id', s.id, 'method', s.method,
                            'refresh_token', token);
end $$;

create function auth.pkce_grant(p_auth_code text, p_verifier text) returns jsonb
  language plpgsql volatile
  as $$
declare
  f auth.flow_state;
  expected text;
begin
  select * into f from auth.flow_state
   where auth_code_hash = auth.token_hash(coalesce(p_auth_code, '')) and created_at > now() - interval '10 minutes'
   for update;
  if not found then
    perform auth.refuse(404, 'flow_state_not_found', 'invalid flow state, no valid flow state found');
  end if;
  expected := case f.code_challenge_method
    when 'plain' then coalesce(p_verifier, '')
    else translate(rtrim(encode(public.digest(coalesce(p_verifier, ''), 'sha256'), 'base64'), '='), '+/', '-_') end;
  if expected <> f.code_challenge then
    perform auth.refuse(403, 'bad_code_verifier', 'code challenge does not match previously saved code verifier');
  end if;
  delete from auth.flow_state where id = f.id;
  return auth.open_session(f.user_id, case f.authentication_method when 'recovery' then 'recovery' else 'otp' end);
end $$;

create function auth.get_user(p_uid uuid) returns jsonb
  language plpgsql stable
  as $$
declare
  u auth.users;
begin
  select * into u from auth.users where id = p_uid;
  if not found then
    perform auth.refuse(403, 'user_not_found', 'User from sub claim in JWT does not exist');
  end if;
  return auth.user_json(u);
end $$;

-- Changes the password and the user's data. A new password needs the current one, except in a
-- session opened by a recovery link.
create function auth.update_user(p_uid uuid, p_session uuid, p_password text, p_current_password text, p_data jsonb)
  returns jsonb
  language plpgsql volatile
  as $$
declare
  u auth.users;
  method text;
begin
  select * into u from auth.users where id = p_uid for update;
  if not found then
    perform auth.refuse(403, 'user_not_found', 'User from sub claim in JWT does not exist');
  end if;
  if p_password is not null then
    select s.method into method from auth.sessions s where s.id = p_session and s.user_id = p_uid;
    if method is distinct from 'recovery' then
      if p_current_password is null then
        perform auth.refuse(400, 'current_password_required', 'Current password required when setting new password.');
      end if;
      if not auth.password_matches(u, p_current_password) then
        perform auth.refuse(400, 'current_password_mismatch', 'Current password is incorrect.');
      end if;
    end if;
    perform auth.check_password(p_password);
    if auth.password_matches(u, p_password) then
      perform auth.refuse(422, 'same_password', 'New password should be different from the old password.');
    end if;
    update auth.users set encrypted_password = public.crypt(p_password, public.gen_salt('bf')), updated_at = now()
     where id = p_uid;
  end if;
  if p_data is not null then
    update auth.users set raw_user_meta_data = raw_user_meta_data || p_data, updated_at = now() where id = p_uid;
  end if;
  select * into u from auth.users where id = p_uid;
  return auth.user_json(u);
end $$;

-- Ends the refresh tokens of one session ("local"), of every session of the account ("global")
-- or of the account's other sessions ("others").
create function auth.logout(p_uid uuid, p_session uuid, p_scope text) returns void
  language plpgsql volatile
  as $$
begin
  if p_scope not in ('local', 'global', 'others') then
    perform auth.refuse(400, 'validation_failed', 'Unsupported logout scope');
  end if;
  delete from auth.sessions
   where user_id = p_uid
     and case p_scope when 'local' then id = p_session when 'others' then id is distinct from p_session else true end;
end $$;

-- Only the gateway's login calls these.
revoke all on all functions in schema auth from public;
grant execute on function auth.jwt(), auth.uid(), auth.role() to public;
grant usage on schema auth to authenticator;
grant execute on function auth.sign_up(text, text, jsonb, text, text, text, text), auth.resend(text, text, text, text),
  auth.recover(text, text, text, text, text), auth.verify(text, text), auth.password_grant(text, text),
  auth.refresh_grant(text), auth.pkce_grant(text, text), auth.get_user(uuid),
  auth.update_user(uuid, uuid, text, text, jsonb), auth.logout(uuid, uuid, text) to authenticator;
alter function auth.sign_up(text, text, jsonb, text, text, text, text) security definer set search_path = pg_catalog, pg_temp;
alter function auth.resend(text, text, text, text) security definer set search_path = pg_catalog, pg_temp;
alter function auth.recover(text, text, text, text, text) security definer set search_path = pg_catalog, pg_temp;
alter function auth.verify(text, text) security definer set search_path = pg_catalog, pg_temp;
alter function auth.password_grant(text, text) security definer set search_path = pg_catalog, pg_temp;
alter function auth.refresh_grant(text) security definer set search_path = pg_catalog, pg_temp;
alter function auth.pkce_grant(text, text) security definer set search_path = pg_catalog, pg_temp;
alter function auth.get_user(uuid) security definer set search_path = pg_catalog, pg_temp;
alter function auth.update_user(uuid, uuid, text, text, jsonb) security definer set search_path = pg_catalog, pg_temp;
alter function auth.logout(uuid, uuid, text) security definer set search_path = pg_catalog, pg_temp;
