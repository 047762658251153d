-- Live sessions of bands: the session rows, their participants and their lead requests, each read
-- by the band's owner and active members only; the backend clock the devices share; and the rules
-- of the session's broadcast channel "band_live_ui:<session id>".
-- * band_live_sessions: one session a band that is not "ended" (band_live_sessions_active_uidx); a
--   member starts one as its leader; only the leader writes it, except that the band's owner or an
--   admin may end it, and a member may take over the lead of a session that is silent for more
--   than 30 s. A refused write is a "42501".
-- * band_live_session_participants: one row per session and account, written by that account.
-- * band_live_session_lead_requests: a member asks for the lead of a running session.
-- * realtime: the broadcast channel admits the band's owner and active members; stamped events and
--   "metronome_transport" come from the session's leader only, and "presence" and "ping" only with
--   the sender's own account id.

create table public.band_live_sessions (
  id text not null default gen_random_uuid()::text,
  band_id text not null,
  leader_user_id uuid not null default auth.uid(),
  leader_device_id text,
  state text not null default 'idle',
  current_setlist_id text,
  current_setlist_song_id text,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  constraint band_live_sessions_pkey primary key (id),
  constraint band_live_sessions_state check (state in ('idle', 'running', 'paused', 'ended'))
);
create unique index band_live_sessions_active_uidx on public.band_live_sessions (band_id) where state <> 'ended';

create table public.band_live_session_participants (
  id text not null default gen_random_uuid()::text,
  session_id text not null references public.band_live_sessions (id) on delete cascade,
  band_id text not null,
  user_id uuid not null default auth.uid(),
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  constraint band_live_session_participants_pkey primary key (id),
  constraint band_live_session_participants_one unique (session_id, user_id)
);

create table public.band_live_session_lead_requests (
  id text not null default gen_random_uuid()::text,
  session_id text not null references public.band_live_sessions (id) on delete cascade,
  band_id text not null,
  requester_user_id uuid not null default auth.uid(),
  status text not null default 'pending',
  created_at timestamptz not null default now(),
  resolved_at timestamptz,
  constraint band_live_session_lead_requests_pkey primary key (id),
  constraint band_live_session_lead_requests_status check (status in ('pending', 'approved', 'rejected', 'cancelled'))
);
create unique index band_live_session_lead_requests_pending_uidx
  on public.band_live_session_lead_requests (session_id, requester_user_id) where status = 'pending';

-- The band of a session, whatever the caller may read.
create function functions.live_session_band(p_session text) returns text
  language sql stable security definer set search_path = public
  as $$ select band_id from public.band_live_sessions where id = p_session $$;
revoke all on function functions.live_session_band(text) from public;
grant execute on function functions.live_session_band(text) to authenticated, service_role;

-- The leader of a session, whatever the caller may read.
create function functions.live_session_leader(p_session text) returns uuid
  language sql stable security definer set search_path = public
  as $$ select leader_user_id from public.band_live_sessions where id = p_session $$;
revoke all on function functions.live_session_leader(text) from public;
grant execute on function functions.live_session_leader(text) to authenticated, service_role;

alter table public.band_live_sessions enable row level security;
alter table public.band_live_session_participants enable row level security;
alter table public.band_live_session_lead_requests enable row level security;
grant select, insert, update on public.band_live_sessions to authenticated;
grant select, insert, update, delete on public.band_live_session_participants to authenticated;
grant select, insert on public.band_live_session_lead_requests to authenticated;
grant all on public.band_live_sessions, public.band_live_session_participants,
  public.band_live_session_lead_requests to service_role;

create policy band_live_sessions_read on public.band_live_sessions for select to authenticated
  using (public.can_read_band(band_id));
create policy band_live_sessions_start on public.band_live_sessions for insert to authenticated
  with check (public.can_read_band(band_id) and leader_user_id = auth.uid());
-- Who may change which columns is the trigger's (below), so that a refusal is an error, not an
-- update of no row.
create policy band_live_sessions_write on public.band_live_sessions for update to authenticated
  using (public.can_read_band(band_id)) with check (public.can_read_band(band_id));

create function functions.band_live_sessions_writer() returns trigger
  language plpgsql security definer set search_path = public
  as $$
declare
  me uuid := auth.uid();
begin
  if me is null then
    return new;  -- the server's own writes
  end if;
  if new.band_id is distinct from old.band_id or new.id is distinct from old.id then
    raise exception using errcode = '42501', message = 'a live session stays with its band';
  end if;
  if old.leader_user_id = me and new.leader_user_id = me then
    return new;
  end if;
  -- The owner or an admin ends the session for everyone.
  if functions.is_band_manager(old.band_id) and new.state = 'ended'
     and new.leader_user_id = old.leader_user_id then
    return new;
  end if;
  -- A member takes over the lead of a silent session.
  if new.leader_user_id = me and old.updated_at < now() - interval '30 seconds' then
    return new;
  end if;
  raise exception using errcode = '42501', message = 'only the session''s leader writes the live session';
end $$;
create trigger band_live_sessions_writer before update on public.band_live_sessions
  for each row execute function functions.band_live_sessions_writer();

create policy band_live_session_participants_read on public.band_live_session_participants for select to authenticated
  using (public.can_read_band(band_id));
create policy band_live_session_participants_own on public.band_live_session_participants for insert to authenticated
  with check (user_id = auth.uid() and public.can_read_band(band_id)
              and band_id = functions.live_session_band(session_id));
create policy band_live_session_participants_touch on public.band_live_session_participants for update to authenticated
  using (user_id = auth.uid())
  with check (user_id = auth.uid() and band_id = functions.live_session_band(session_id));
-- The account leaves; the session's leader removes a participant.
create policy band_live_session_participants_leave on public.band_live_session_participants for delete to authenticated
  using (user_id = auth.uid() or functions.live_session_leader(session_id) = auth.uid());

create policy band_live_session_lead_requests_read on public.band_live_session_lead_requests for select to authenticated
  using (public.can_read_band(band_id));
create policy band_live_session_lead_requests_ask on public.band_live_session_lead_requests for insert to authenticated
  with check (requester_user_id = auth.uid() and status = 'pending' and public.can_read_band(band_id)
              and band_id = functions.live_session_band(session_id));

-- Their changes reach the band's table-change channels, under each subscriber's row security.
create trigger announce_change after insert or update or delete on public.band_live_sessions
  for each row execute function public.announce_change();
create trigger announce_change after insert or update or delete on public.band_live_session_participants
  for each row execute function public.announce_change();
create trigger announce_change after insert or update or delete on public.band_live_session_lead_requests
  for each row execute function public.announce_change();

-- The backend's clock in milliseconds. Tests move it (offset_ms) and slow its answer (delay_ms,
-- half before and half after the clock is read, each half up to jitter_ms longer at random).
create table functions.live_clock_settings (
  id boolean not null default true primary key check (id),
  offset_ms bigint not null default 0,
  delay_ms integer not null default 0,
  jitter_ms integer not null default 0
);
insert into functions.live_clock_settings default values;

create function public.live_session_now() returns bigint
  language plpgsql volatile security definer set search_path = public
  as $$
declare
  s functions.live_clock_settings;
  now_ms bigint;
begin
  select * into s from functions.live_clock_settings;
  if s.delay_ms > 0 or s.jitter_ms > 0 then
    perform pg_sleep((s.delay_ms / 2.0 + random() * s.jitter_ms) / 1000.0);
  end if;
  now_ms := floor(extract(epoch from clock_timestamp()) * 1000)::bigint + s.offset_ms;
  if s.delay_ms > 0 or s.jitter_ms > 0 then
    perform pg_sleep((s.delay_ms / 2.0 + random() * s.jitter_ms) / 1000.0);
  end if;
  return now_ms;
end $$;
revoke all on function public.live_session_now() from public;
grant execute on function public.live_session_now() to anon, authenticated, service_role;

-- The session channel admits the band's owner and its active members (the row security of
-- band_live_sessions decides what the joining account reads).
create or replace function realtime.can_join(p_topic text) returns boolean
language plpgsql stable security invoker set search_path = '' as $$
declare
  admitted boolean := false;
begin
  if auth.uid() is null then
    return false;
  end if;
  if p_topic like 'band_live_ui:%' and to_regclass('public.band_live_sessions') is not null then
    execute 'select exists (select 1 from public.band_live_sessions s where s.id = $1
                             and public.can_read_band(s.band_id))'
      into admitted using substr(p_topic, length('band_live_ui:') + 1);
  end if;
  if p_topic = 'band_memberships:' || auth.uid()::text or p_topic = 'band_keys:' || auth.uid()::text then
    admitted := true;
  end if;
  return admitted;
end $$;

-- Whether the signed-in account may send the broadcast `p_event` with `p_payload` on the private
-- channel `p_topic` (which it joined). On a live session's channel the leader's events come from
-- its leader, and presence and pings carry the sender's own account id.
create function realtime.can_broadcast(p_topic text, p_event text, p_payload jsonb) returns boolean
language plpgsql stable security invoker set search_path = '' as $$
declare
  session text;
  me text := auth.uid()::text;
begin
  if me is null then
    return false;
  end if;
  if p_topic not like 'band_live_ui:%' then
    return true;
  end if;
  session := substr(p_topic, length('band_live_ui:') + 1);
  if not realtime.can_join(p_topic) then
    return false;
  end if;
  if p_event in ('ui_state', 'transpose', 'phase', 'scroll', 'setlist_start', 'metronome_transport') then
    return exists (select 1 from public.band_live_sessions s where s.id = session and s.leader_user_id::text = me);
  end if;
  if p_event = 'presence' then
    return p_payload ->> 'user_id' is not distinct from me;
  end if;
  if p_event = 'ping' then
    return p_payload ->> 'sender_user_id' is not distinct from me;
  end if;
  return true;
end $$;
revoke all on function realtime.can_broadcast(text, text, jsonb) from public;
grant execute on function realtime.can_broadcast(text, text, jsonb) to authenticated, service_role;
