-- Lead requests answered, and who ends, takes over and removes in a live session.
-- * approve_band_live_lead_request, reject_band_live_lead_request (the session's leader) and
--   cancel_band_live_lead_request (the requester) settle a pending request. Approval makes the
--   requester the session's leader with no device: the requester's own device writes its device
--   id when it sees the row (its claim). The hand-over is written by the procedure itself, as the
--   server, so no writer rule of the row stands in its way; the other pending requests of the
--   session stay pending.
-- * band_live_sessions: a take-over (the lead moved to the writer) is the band's owner's or an
--   admin's, and only of a session whose row is more than 30 s old by the server's clock; the end
--   records its time (ended_at).
-- * band_live_session_participants: besides the account itself and the session's leader, the
--   band's owner or an admin removes the participant rows of a session that has ended (the end of
--   a session by a manager takes its participants with it).
-- A refusal is a "42501"; a request that is not pending (or not there) is a "P0002".

alter table public.band_live_sessions add column ended_at timestamptz;

-- Beside the writer rule of the row (which admits the leader's own writes, a manager's end and a
-- take-over of a silent session), the take-over's own conditions.
create function functions.band_live_sessions_take_over_rule() returns trigger
  language plpgsql security definer set search_path = public
  as $$
declare
  me uuid := auth.uid();
begin
  if me is null then
    return new;  -- the server's own writes (a hand-over approved)
  end if;
  if new.leader_user_id is distinct from old.leader_user_id and new.leader_user_id = me then
    if not functions.is_band_manager(old.band_id) then
      raise exception using errcode = '42501', message = 'only the band''s owner or an admin takes over a live session';
    end if;
    if old.updated_at >= now() - interval '30 seconds' then
      raise exception using errcode = '42501', message = 'the live session''s leader is still active';
    end if;
  end if;
  return new;
end $$;
create trigger band_live_sessions_take_over_rule before update on public.band_live_sessions
  for each row execute function functions.band_live_sessions_take_over_rule();

drop policy band_live_session_participants_leave on public.band_live_session_participants;
create policy band_live_session_participants_leave on public.band_live_session_participants for delete to authenticated
  using (user_id = auth.uid()
         or functions.live_session_leader(session_id) = auth.uid()
         or (functions.is_band_manager(band_id)
             and exists (select 1 from public.band_live_sessions s where s.id = session_id and s.state = 'ended')));

-- The pending request `p_request_id` for update, or a "P0002".
create function functions.pending_live_lead_request(p_request_id text) returns public.band_live_session_lead_requests
  language plpgsql volatile security definer set search_path = public
  as $$
declare
  r public.band_live_session_lead_requests;
begin
  select * into r from public.band_live_session_lead_requests where id = p_request_id and status = 'pending' for update;
  if not found then
    raise exception using errcode = 'P0002', message = 'no pending lead request with this id';
  end if;
  return r;
end $$;
revoke all on function functions.pending_live_lead_request(text) from public;

-- The caller leads the request's session and the session has not ended, or a "42501".
create function functions.require_live_session_leader(p_session text) returns void
  language plpgsql stable security definer set search_path = public
  as $$
begin
  if auth.uid() is null or not exists (
       select 1 from public.band_live_sessions s
        where s.id = p_session and s.leader_user_id = auth.uid() and s.state <> 'ended') then
    raise exception using errcode = '42501', message = 'only the session''s leader answers a lead request';
  end if;
end $$;
revoke all on function functions.require_live_session_leader(text) from public;

create function public.approve_band_live_lead_request(p_request_id text) returns void
  language plpgsql volatile security definer set search_path = public
  as $$
declare
  r public.band_live_session_lead_requests := functions.pending_live_lead_request(p_request_id);
  claims text := current_setting('request.jwt.claims', true);
begin
  perform functions.require_live_session_leader(r.session_id);
  if not public.can_read_band(r.band_id) then
    raise exception using errcode = '42501', message = 'not a member of this band';
  end if;
  update public.band_live_session_lead_requests set status = 'approved', resolved_at = now() where id = r.id;
  -- The hand-over as the server's own write, then the caller's claims back for the rest of the
  -- request.
  perform set_config('request.jwt.claims', '', true);
  update public.band_live_sessions
     set leader_user_id = r.requester_user_id, leader_device_id = null, updated_at = now()
   where id = r.session_id;
  perform set_config('request.jwt.claims', coalesce(claims, ''), true);
end $$;
revoke all on function public.approve_band_live_lead_request(text) from public;
grant execute on function public.approve_band_live_lead_request(text) to authenticated;

create function public.reject_band_live_lead_request(p_request_id text) returns void
  language plpgsql volatile security definer set search_path = public
  as $$
declare
  r public.band_live_session_lead_requests := functions.pending_live_lead_request(p_request_id);
begin
  perform functions.require_live_session_leader(r.session_id);
  update public.band_live_session_lead_requests set status = 'rejected', resolved_at = now() where id = r.id;
end $$;
revoke all on function public.reject_band_live_lead_request(text) from public;
grant execute on function public.reject_band_live_lead_request(text) to authenticated;

create function public.cancel_band_live_lead_request(p_request_id text) returns void
  language plpgsql volatile security definer set search_path = public
  as $$
declare
  r public.band_live_session_lead_requests := functions.pending_live_lead_request(p_request_id);
begin
  if auth.uid() is null or r.requester_user_id is distinct from auth.uid() then
    raise exception using errcode = '42501', message = 'only the requester withdraws a lead request';
  end if;
  update public.band_live_session_lead_requests set status = 'cancelled', resolved_at = now() where id = r.id;
end $$;
revoke all on function public.cancel_band_live_lead_request(text) from public;
grant execute on function public.cancel_band_live_lead_request(text) to authenticated;
