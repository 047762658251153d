-- Shares between accounts, connect codes and blocks.
-- * "share-transfer" (functions.share_transfer): send (one share per recipient, each file uploaded
--   through a signed URL), cancel (the sender), list_incoming, accept (signed download URLs),
--   confirm, decline (the recipient). A share reaches its recipient's list only once every file
--   of it arrived; only connected accounts that block neither way send to each other.
-- * "direct-connect" (functions.direct_connect): create (a six-character one-time code), redeem
--   (the two accounts get an artists row of each other: the connection), disconnect.
-- * block_user / unblock_user and user_blocks: a block ends the connection (both artists rows are
--   tombstoned) and withdraws the pending shares between the two accounts.
-- * Signed storage URLs: a token per object and method, valid for a while, usable once, naming
--   the most bytes an upload may bring; the gateway redeems it (storage.redeem_signed_token).
-- * The share feed tells a share's change to its recipient alone.
-- * Test switches (functions.test_switches): 'signed_urls_forbidden' refuses every signed URL
--   with 403; 'signed_urls_expired' hands out URLs that have already expired.

alter table functions.test_switches drop constraint test_switches_name_check;
alter table functions.test_switches add constraint test_switches_name_check
  check (name in ('band_invites_not_deployed', 'function_relay_error', 'function_errors_as_text',
                  'signed_urls_forbidden', 'signed_urls_expired'));

alter table public.shares add column preview jsonb not null default '{}';
alter table public.shares add column attachments jsonb not null default '[]';
alter table public.shares add column expires_at timestamptz not null default now() + interval '30 days';
alter table public.shares add column updated_at timestamptz not null default now();
alter table public.shares add constraint shares_status_check
  check (status in ('pending', 'accepted', 'confirmed', 'declined', 'cancelled', 'withdrawn'));

insert into storage.buckets (id, name) values ('share-attachments', 'share-attachments');

create table public.user_blocks (
  blocker_id uuid not null references auth.users (id) on delete cascade,
  blocked_id uuid not null references auth.users (id) on delete cascade,
  label text,
  created_at timestamptz not null default now(),
  constraint user_blocks_pkey primary key (blocker_id, blocked_id)
);
alter table public.user_blocks enable row level security;
grant select on public.user_blocks to authenticated;
grant all on public.user_blocks to service_role;
create policy user_blocks_own on public.user_blocks for select to authenticated using (blocker_id = auth.uid());

create table public.connect_codes (
  code text not null,
  created_by uuid not null references auth.users (id) on delete cascade,
  expires_at timestamptz not null,
  redeemed_by uuid,
  redeemed_at timestamptz,
  constraint connect_codes_pkey primary key (code)
);
alter table public.connect_codes enable row level security;
grant all on public.connect_codes to service_role;

create table storage.signed_tokens (
  token text not null,
  bucket_id text not null,
  name text not null,
  method text not null check (method in ('PUT', 'GET')),
  max_bytes bigint not null,
  expires_at timestamptz not null,
  used_at timestamptz,
  constraint signed_tokens_pkey primary key (token)
);
revoke all on storage.signed_tokens from public;
grant all on storage.signed_tokens to service_role;

-- A signed URL's path for one object and method; the gateway puts its own address in front.
create function storage.sign_object(p_bucket text, p_name text, p_method text, p_max_bytes bigint,
                                    p_valid interval) returns text
  language plpgsql volatile security definer set search_path = storage, public
  as $$
declare
  t text := encode(public.gen_random_bytes(24), 'hex');
  expired boolean := exists (select 1 from functions.test_switches where name = 'signed_urls_expired');
begin
  insert into storage.signed_tokens (token, bucket_id, name, method, max_bytes, expires_at)
  values (t, p_bucket, p_name, p_method, p_max_bytes,
          case when expired then now() - interval '1 second' else now() + p_valid end);
  return '/storage/v1/object/' || case when p_method = 'PUT' then 'upload/sign/' else 'sign/' end
         || p_bucket || '/' || p_name || '?token=' || t;
end $$;
revoke all on function storage.sign_object(text, text, text, bigint, interval) from public;

-- The gateway's check of a signed request: the token must name this object and method, must not
-- have expired or been used (an upload's token is used up). Gives the most bytes it may carry.
create function storage.redeem_signed_token(p_token text, p_bucket text, p_name text, p_method text) returns bigint
  language plpgsql volatile security definer set search_path = storage, public
  as $$
declare
  t storage.signed_tokens;
begin
  if exists (select 1 from functions.test_switches where name = 'signed_urls_forbidden') then
    perform functions.refuse(403, 'Unauthorized', 'signed URLs are refused');
  end if;
  select * into t from storage.signed_tokens where token = p_token for update;
  if not found or t.bucket_id <> p_bucket or t.name <> p_name or t.method <> p_method then
    perform functions.refuse(403, 'Unauthorized', 'invalid signature');
  end if;
  if t.expires_at < now() then perform functions.refuse(403, 'Unauthorized', 'the signed URL has expired'); end if;
  if p_method = 'PUT' then
    if t.used_at is not null then perform functions.refuse(403, 'Unauthorized', 'the signed URL was used'); end if;
    update storage.signed_tokens set used_at = now() where token = p_token;
  end if;
  return t.max_bytes;
end $$;
revoke all on function storage.redeem_signed_token(text, text, text, text) from public;
grant execute on function storage.redeem_signed_token(text, text, text, text) to service_role;

-- After an upload through a signed URL of a share's file: the file counts as arrived.
create function storage.signed_upload_stored(p_bucket text, p_name text, p_size bigint) returns void
  language plpgsql volatile security definer set search_path = storage, public
  as $$
begin
  if p_bucket <> 'share-attachments' then return; end if;
  update public.shares s
     set attachments = (select jsonb_agg(case when a ->> 'object' = p_name
                                              then a || jsonb_build_object('uploaded', (a ->> 'bytes')::bigint = p_size)
                                              else a end order by ord)
                          from jsonb_array_elements(s.attachments) with ordinality e(a, ord)),
         updated_at = now()
   where s.id = (split_part(p_name, '/', 1))::uuid;
end $$;
revoke all on function storage.signed_upload_stored(text, text, bigint) from public;
grant execute on function storage.signed_upload_stored(text, text, bigint) to service_role;

-- Whether either account blocks the other.
create function public.blocked_between(p_a uuid, p_b uuid) returns boolean
  language sql stable security definer set search_path = public
  as $$ select exists (select 1 from public.user_blocks
                        where (blocker_id = p_a and blocked_id = p_b) or (blocker_id = p_b and blocked_id = p_a)) $$;
revoke all on function public.blocked_between(uuid, uuid) from public;

-- Whether `p_owner` has `p_other` among its connections (a live artists row of it).
create function public.connected_with(p_owner uuid, p_other uuid) returns boolean
  language sql stable security definer set search_path = public
  as $$ select exists (select 1 from public.artists
                        where owner_id = p_owner and user_id = p_other and deleted_at is null) $$;
revoke all on function public.connected_with(uuid, uuid) from public;

create function public.account_name(p_user uuid) returns text
  language sql stable security definer set search_path = public
  as $$ select coalesce(nullif(trim(p.display_name), ''), split_part(u.email, '@', 1), '')
          from auth.users u left join public.profiles p on p.id = u.id where u.id = p_user $$;
revoke all on function public.account_name(uuid) from public;

-- Ends the connection between two accounts: each one's artists row of the other is tombstoned.
create function public.end_connection(p_a uuid, p_b uuid) returns void
  language sql volatile security definer set search_path = public
  as $$ update public.artists set deleted_at = now(), updated_at = now()
         where deleted_at is null and ((owner_id = p_a and user_id = p_b) or (owner_id = p_b and user_id = p_a)) $$;
revoke all on function public.end_connection(uuid, uuid) from public;

-- The connection row of `p_owner` for `p_other`: the tombstoned one brought back, else a new one.
create function public.make_connection(p_owner uuid, p_other uuid) returns void
  language plpgsql volatile security definer set search_path = public
  as $$
declare
  other_email text := (select email from auth.users where id = p_other);
begin
  if public.connected_with(p_owner, p_other) then return; end if;
  insert into public.artists (id, owner_id, name, user_id, email, sync_status)
  values (gen_random_uuid()::text, p_owner, public.account_name(p_other), p_other, other_email, 'synced');
end $$;
revoke all on function public.make_connection(uuid, uuid) from public;

create function public.block_user(p_target uuid, p_label text default null) returns void
  language plpgsql volatile security definer set search_path = public
  as $$
declare
  me uuid := auth.uid();
begin
  if me is null then raise exception using errcode = '42501', message = 'sign in first'; end if;
  if p_target is null or p_target = me then raise exception using errcode = '22023', message = 'cannot block this account'; end if;
  insert into public.user_blocks (blocker_id, blocked_id, label) values (me, p_target, nullif(trim(p_label), ''))
  on conflict (blocker_id, blocked_id) do update set label = excluded.label;
  perform public.end_connection(me, p_target);
  update public.shares set status = 'withdrawn', updated_at = now()
   where status in ('pending', 'accepted')
     and ((sender_id = me and recipient_id = p_target) or (sender_id = p_target and recipient_id = me));
end $$;
revoke all on function public.block_user(uuid, text) from public;
grant execute on function public.block_user(uuid, text) to authenticated;

create function public.unblock_user(p_target uuid) returns void
  language plpgsql volatile security definer set search_path = public
  as $$
begin
  if auth.uid() is null then raise exception using errcode = '42501', message = 'sign in first'; end if;
  delete from public.user_blocks where blocker_id = auth.uid() and blocked_id = p_target;
end $$;
revoke all on function public.unblock_user(uuid) from public;
grant execute on function public.unblock_user(uuid) to authenticated;

create function functions.direct_connect(body jsonb) returns jsonb
  language plpgsql volatile security definer set search_path = public
  as $$
declare
  me uuid := auth.uid();
  action text := body ->> 'action';
  alphabet constant text := '23456789ABCDEFGHJKLMNPQRSTUVWXYZ';
  new_code text;
  found_code public.connect_codes;
  other uuid;
begin
  if me is null then perform functions.refuse(401, 'unauthenticated', 'sign in first'); end if;
  case action
  when 'create' then
    loop
      new_code := (select string_agg(substr(alphabet, 1 + (get_byte(b, i) % 32), 1), '')
                     from (select public.gen_random_bytes(6) b) r, generate_series(0, 5) i);
      exit when not exists (select 1 from public.connect_codes where code = new_code);
    end loop;
    insert into public.connect_codes (code, created_by, expires_at)
    values (new_code, me, now() + make_interval(hours => greatest(1, least(coalesce((body ->> 'ttl_hours')::int, 168), 720))))
    returning * into found_code;
    return jsonb_build_object('code', found_code.code, 'expires_at', found_code.expires_at);
  when 'redeem' then
    select * into found_code from public.connect_codes
     where code = upper(regexp_replace(coalesce(body ->> 'code', ''), '[^0-9A-Za-z]', '', 'g')) for update;
    if not found or found_code.redeemed_at is not null or found_code.expires_at < now() then
      perform functions.refuse(404, 'code_invalid', 'the code is not valid');
    end if;
    if found_code.created_by = me then perform functions.refuse(400, 'self_connect', 'cannot redeem your own code'); end if;
    if public.blocked_between(me, found_code.created_by) then
      perform functions.refuse(404, 'code_invalid', 'the code is not valid');
    end if;
    update public.connect_codes set redeemed_by = me, redeemed_at = now() where code = found_code.code;
    perform public.make_connection(me, found_code.created_by);
    perform public.make_connection(found_code.created_by, me);
    return jsonb_build_object('user_id', found_code.created_by, 'display_name', public.account_name(found_code.created_by),
                              'email', (select email from auth.users where id = found_code.created_by));
  when 'disconnect' then
    other := nullif(body ->> 'user_id', '')::uuid;
    if other is null then perform functions.refuse(400, 'invalid_request', 'user_id is required'); end if;
    perform public.end_connection(me, other);
    return '{}';
  else
    perform functions.refuse(400, 'unknown_action', 'unknown action');
  end case;
  return '{}';
end $$;

-- What the recipient's list shows of a payload: its title and number of songs.
create function functions.share_preview(p_kind text, p_payload jsonb) returns jsonb
  language sql immutable
  as $$ select case when p_kind = 'setlist'
                    then jsonb_build_object('title', coalesce(p_payload #>> '{setlist,title}', ''),
                                            'song_count', coalesce(jsonb_array_length(p_payload #> '{setlist,entries}'), 0))
                    else jsonb_build_object('title', coalesce(p_payload #>> '{song,title}', ''), 'song_count', 1) end $$;

create function functions.share_transfer(body jsonb) returns jsonb
  language plpgsql volatile security definer set search_path = public
  as $$
declare
  me uuid := auth.uid();
  action text := body ->> 'action';
  max_file constant bigint := 64 * 1024 * 1024;
  kind text := body ->> 'kind';
  recipient uuid;
  files jsonb;
  file jsonb;
  share public.shares;
  urls jsonb;
  made jsonb := '[]';
begin
  if me is null then perform functions.refuse(401, 'unauthenticated', 'sign in first'); end if;
  case action
  when 'send' then
    if kind not in ('song', 'setlist') then perform functions.refuse(400, 'invalid_request', 'unknown kind'); end if;
    if jsonb_typeof(body -> 'payload_json') is distinct from 'object' then
      perform functions.refuse(400, 'invalid_request', 'payload_json must be an object');
    end if;
    if jsonb_typeof(body -> 'recipient_ids') is distinct from 'array' or jsonb_array_length(body -> 'recipient_ids') = 0 then
      perform functions.refuse(400, 'invalid_request', 'recipient_ids must list recipients');
    end if;
    files := coalesce(body -> 'attachments', '[]');
    if jsonb_typeof(files) is distinct from 'array' then perform functions.refuse(400, 'invalid_request', 'attachments must be a list'); end if;
    for file in select * from jsonb_array_elements(files) loop
      if jsonb_typeof(file -> 'index') is distinct from 'number' or jsonb_typeof(file -> 'bytes') is distinct from 'number'
         or coalesce(file ->> 'sha256', '') !~ '^[0-9a-f]{64}$'
         or (file ->> 'bytes')::bigint < 0 or (file ->> 'bytes')::bigint > max_file then
        perform functions.refuse(400, 'invalid_request', 'an attachment is not described by index, bytes and sha256');
      end if;
    end loop;
    for recipient in select (r #>> '{}')::uuid from jsonb_array_elements(body -> 'recipient_ids') r loop
      if recipient = me or not public.connected_with(me, recipient) or public.blocked_between(me, recipient) then
        raise exception using errcode = 'PT403', message = 'the recipient is not connected with you',
          hint = 'not_connected', detail = recipient::text;
      end if;
      insert into public.shares (sender_id, recipient_id, kind, payload_json, preview)
      values (me, recipient, kind, body -> 'payload_json', functions.share_preview(kind, body -> 'payload_json'))
      returning * into share;
      update public.shares
         set attachments = coalesce((select jsonb_agg(jsonb_build_object(
                                      'index', (f ->> 'index')::int, 'bytes', (f ->> 'bytes')::bigint,
                                      'sha256', f ->> 'sha256', 'object', share.id::text || '/' || (f ->> 'index'),
                                      'uploaded', false) order by ord)
                                      from jsonb_array_elements(files) with ordinality e(f, ord)), '[]')
       where id = share.id returning * into share;
      urls := coalesce((select jsonb_agg(jsonb_build_object(
                          'index', (a ->> 'index')::int,
                          'signed_url', storage.sign_object('share-attachments', a ->> 'object', 'PUT',
                                                            (a ->> 'bytes')::bigint, interval '2 hours')) order by ord)
                          from jsonb_array_elements(share.attachments) with ordinality e(a, ord)), '[]');
      made := made || jsonb_build_array(jsonb_build_object('id', share.id, 'recipient_id', recipient, 'upload_urls', urls));
    end loop;
    return jsonb_build_object('shares', made);
  when 'cancel' then
    update public.shares set status = 'cancelled', updated_at = now()
     where id = (body ->> 'id')::uuid and sender_id = me and status in ('pending', 'accepted');
    return '{}';
  when 'list_incoming' then
    return jsonb_build_object('items', coalesce((
      select jsonb_agg(jsonb_build_object(
               'id', s.id, 'sender_id', s.sender_id, 'sender_name', public.account_name(s.sender_id),
               'sender_email', (select email from auth.users where id = s.sender_id), 'kind', s.kind,
               'preview', s.preview, 'created_at', s.created_at, 'expires_at', s.expires_at,
               'attachment_count', jsonb_array_length(s.attachments),
               'total_bytes', (select coalesce(sum((a ->> 'bytes')::bigint), 0) from jsonb_array_elements(s.attachments) a))
             order by s.created_at desc)
        from public.shares s
       where s.recipient_id = me and s.status in ('pending', 'accepted') and s.expires_at > now()
         and not public.blocked_between(me, s.sender_id)
         and not exists (select 1 from jsonb_array_elements(s.attachments) a where not (a ->> 'uploaded')::boolean)),
      '[]'));
  when 'accept', 'confirm', 'decline' then
    select * into share from public.shares where id = (body ->> 'id')::uuid and recipient_id = me for update;
    if not found or share.expires_at < now() or public.blocked_between(me, share.sender_id)
       or share.status not in ('pending', 'accepted') then
      perform functions.refuse(404, 'not_found', 'no such share');
    end if;
    if action = 'decline' then
      update public.shares set status = 'declined', updated_at = now() where id = share.id;
      return '{}';
    end if;
    if action = 'confirm' then
      update public.shares set status = 'confirmed', updated_at = now() where id = share.id;
      return '{}';
    end if;
    if exists (select 1 from jsonb_array_elements(share.attachments) a where not (a ->> 'uploaded')::boolean) then
      perform functions.refuse(409, 'not_ready', 'the share''s files have not all arrived');
    end if;
    update public.shares set status = 'accepted', updated_at = now() where id = share.id;
    return jsonb_build_object(
      'id', share.id, 'sender_id', share.sender_id, 'sender_name', public.account_name(share.sender_id),
      'kind', share.kind, 'payload', share.payload_json,
      'downloads', coalesce((select jsonb_agg(jsonb_build_object(
                               'index', (a ->> 'index')::int,
                               'signed_url', storage.sign_object('share-attachments', a ->> 'object', 'GET',
                                                                 (a ->> 'bytes')::bigint, interval '1 hour')) order by ord)
                               from jsonb_array_elements(share.attachments) with ordinality e(a, ord)), '[]'));
  else
    perform functions.refuse(400, 'unknown_action', 'unknown action');
  end case;
  return '{}';
end $$;

revoke all on function functions.direct_connect(jsonb) from public;
revoke all on function functions.share_transfer(jsonb) from public;
grant execute on function functions.direct_connect(jsonb) to authenticated;
grant execute on function functions.share_transfer(jsonb) to authenticated;

-- A share's change reaches its recipient's channel alone.
create or replace function public.announce_share_change() returns trigger
  language plpgsql security definer set search_path = public
  as $$
declare
  r public.shares := coalesce(new, old);
begin
  perform pg_notify('realtime', jsonb_build_object(
    'table', tg_table_name, 'type', tg_op, 'id', r.id::text,
    'readers', jsonb_build_array(r.recipient_id::text),
    'commit_timestamp', now())::text);
  return null;
end $$;
