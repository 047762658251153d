-- Storage, the server's functions and the change feed of realtime.
--
-- Storage: the bucket "song-attachments"; each object is a row of storage.objects (its blob is a
-- file of the gateway's storage folder, named by a hash of bucket and name) whose first path
-- segment must be the id of the account that writes or reads it.

create schema storage;
grant usage on schema storage to anon, authenticated, service_role;

create table storage.buckets (
  id text not null,
  name text not null,
  created_at timestamptz not null default now(),
  constraint buckets_pkey primary key (id)
);
insert into storage.buckets (id, name) values ('song-attachments', 'song-attachments');

create table storage.objects (
  id uuid not null default gen_random_uuid(),
  bucket_id text not null references storage.buckets (id),
  name text not null check (name <> '' and length(name) <= 1024),
  owner uuid default auth.uid(),
  content_type text,
  size bigint not null default 0,
  blob_key text not null,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  constraint objects_pkey primary key (id),
  constraint bucketid_objname unique (bucket_id, name)
);

-- The folders of an object name: "a/b/c.pdf" -> {a,b}.
create function storage.foldername(name text) returns text[]
  language sql immutable
  as $$ select (string_to_array(name, '/'))[1:cardinality(string_to_array(name, '/')) - 1] $$;

alter table storage.objects enable row level security;
grant select, insert, update, delete on storage.objects to authenticated;
grant all on storage.objects to service_role;
grant select on storage.buckets to authenticated, service_role;
create policy objects_own on storage.objects for all to authenticated
  using (bucket_id = 'song-attachments' and (storage.foldername(name))[1] = auth.uid()::text)
  with check (bucket_id = 'song-attachments' and (storage.foldername(name))[1] = auth.uid()::text);

-- Functions: the edge functions of the hosted backend are PL/pgSQL here, one per name in the
-- schema "functions", called by the gateway with the request's JSON body under the caller's
-- claims. A refusal is raised with SQLSTATE "PT" + HTTP status, the error code in the hint.

create schema functions;
grant usage on schema functions to authenticated, service_role;

create table public.band_invites (
  code text not null,
  band_id text not null references public.bands (id) on delete cascade,
  role text not null check (role in ('admin', 'member', 'viewer')),
  created_by uuid not null default auth.uid(),
  expires_at timestamptz not null,
  redeemed_by uuid,
  redeemed_at timestamptz,
  constraint band_invites_pkey primary key (code)
);
alter table public.band_invites enable row level security;
grant all on public.band_invites to service_role;

create function functions.refuse(status int, code text, message text) returns void
  language plpgsql
  as $$ begin raise exception using errcode = 'PT' || status::text, message = message, hint = code; end $$;

-- The caller's role in a band: "owner" for the band's owner, else its active membership's role.
create function functions.band_role(p_band text, p_user uuid) returns text
  language sql stable security definer set search_path = public
  as $$
    select coalesce(
      (select 'owner' from public.bands b where b.id = p_band and b.owner_id = p_user and b.deleted_at is null),
      (select m.role from public.band_account_memberships m
        where m.band_id = p_band and m.user_id = p_user and m.status = 'active' and m.deleted_at is null
        order by m.created_at limit 1))
  $$;

create function functions.band_invites(body jsonb) returns jsonb
  language plpgsql volatile security definer set search_path = public
  as $$
declare
  me uuid := auth.uid();
  action text := body ->> 'action';
  band text := body ->> 'band_id';
  new_role text := body ->> 'role';
  invite public.band_invites;
  membership public.band_account_memberships;
  alphabet constant text := '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ';
  new_code text;
begin
  if me is null then perform functions.refuse(401, 'not_signed_in', 'sign in first'); end if;
  if action in ('create', 'add_member', 'change_role') and new_role is not distinct from 'owner' then
    perform functions.refuse(400, 'invalid_role', 'owner cannot be given this way');
  end if;
  if action in ('create', 'add_member', 'change_role') and new_role not in ('admin', 'member', 'viewer') then
    perform functions.refuse(400, 'invalid_role', 'unknown role');
  end if;
  case action
  when 'create' then
    if functions.band_role(band, me) is distinct from 'owner' and functions.band_role(band, me) is distinct from 'admin' then
      perform functions.refuse(403, 'forbidden', 'only the owner or an admin invites');
    end if;
    loop
      new_code := (select string_agg(substr(alphabet, 1 + (get_byte(b, i) % 36), 1), '')
                     from (select public.gen_random_bytes(6) b) r, generate_series(0, 5) i);
      exit when not exists (select 1 from public.band_invites where code = new_code);
    end loop;
    insert into public.band_invites (code, band_id, role, created_by, expires_at)
    values (new_code, band, new_role, me,
            now() + make_interval(hours => greatest(1, least(coalesce((body ->> 'ttl_hours')::int, 168), 720))))
    returning * into invite;
    return jsonb_build_object('code', invite.code, 'expires_at', invite.expires_at);
  when 'redeem' then
    select * into invite from public.band_invites
     where code = upper(regexp_replace(coalesce(body ->> 'code', ''), '[^0-9A-Za-z]', '', 'g')) for update;
    if not found or invite.redeemed_at is not null then
      perform functions.refuse(404, 'invite_invalid', 'invite code is not valid');
    end if;
    if invite.expires_at < now() then perform functions.refuse(410, 'invite_expired', 'invite code has expired'); end if;
    if invite.created_by = me then perform functions.refuse(400, 'self_invite', 'cannot redeem your own invite'); end if;
    update public.band_invites set redeemed_by = me, redeemed_at = now() where code = invite.code;
    perform functions.add_membership(invite.band_id, me, invite.role, invite.created_by);
    return jsonb_build_object('band_id', invite.band_id, 'role', invite.role);
  when 'add_member' then
    if functions.band_role(band, me) is distinct from 'owner' and functions.band_role(band, me) is distinct from 'admin' then
      perform functions.refuse(403, 'forbidden', 'only the owner or an admin adds members');
    end if;
    if (body ->> 'target_user_id')::uuid = me then perform functions.refuse(400, 'self_add', 'cannot add yourself'); end if;
    perform functions.add_membership(band, (body ->> 'target_user_id')::uuid, new_role, me);
    return '{}';
  when 'remove_member', 'change_role' then
    select * into membership from public.band_account_memberships where id = body ->> 'membership_id';
    if not found then perform functions.refuse(404, 'not_found', 'no such membership'); end if;
    if not (functions.band_role(membership.band_id, me) in ('owner', 'admin')
            or (action = 'remove_member' and membership.user_id = me)) then
      perform functions.refuse(403, 'forbidden', 'not allowed to change this membership');
    end if;
    if action = 'remove_member' then
      update public.band_account_memberships set status = 'removed', deleted_at = now(), updated_at = now()
       where id = membership.id;
    else
      update public.band_account_memberships set role = new_role, updated_at = now() where id = membership.id;
    end if;
    return '{}';
  else
    perform functions.refuse(400, 'unknown_action', 'unknown action');
  end case;
  return '{}';
end $$;

-- An active membership of `p_user` in `p_band`, written on behalf of the band (its owner owns
-- the row, so that every member's device pulls it).
create function functions.add_membership(p_band text, p_user uuid, p_role text, p_by uuid) returns void
  language plpgsql volatile security definer set search_path = public
  as $$
declare
  band_owner uuid;
begin
  select owner_id into band_owner from public.bands where id = p_band;
  if band_owner is null then perform functions.refuse(404, 'not_found', 'no such band'); end if;
  if exists (select 1 from public.band_account_memberships
              where band_id = p_band and user_id = p_user and status = 'active' and deleted_at is null) then
    return;
  end if;
  insert into public.band_account_memberships (id, band_id, user_id, role, status, invited_by, owner_id)
  values (gen_random_uuid()::text, p_band, p_user, p_role, 'active', p_by::text, band_owner);
end $$;

revoke all on all functions in schema functions from public;
grant execute on function functions.band_invites(jsonb) to authenticated;

-- Realtime: every committed change of a synced table is announced on the channel "realtime"
-- with the row's key and the columns that decide who may see it; the gateway reads the row
-- itself under each subscriber's claims, so row-level security decides what reaches whom.
create function public.announce_change() returns trigger
  language plpgsql security definer set search_path = public
  as $$
declare
  r jsonb := to_jsonb(coalesce(new, old));
begin
  perform pg_notify('realtime', jsonb_build_object(
    'table', tg_table_name, 'type', tg_op, 'id', r ->> 'id', 'owner_id', r ->> 'owner_id',
    'band_id', r ->> 'band_id', 'commit_timestamp', now())::text);
  return null;
end $$;

do $$
declare
  t text;
begin
  foreach t in array sync_columns.synced_tables() loop
    execute format('create trigger announce_change after insert or update or delete on public.%I
                    for each row execute function public.announce_change()', t);
  end loop;
end $$;
