-- The session's leader hands the lead over to a member who asked for it: the writer of
-- band_live_sessions admits a change of leader_user_id by the current leader when the new leader
-- has a pending (or, within the approving transaction, approved) lead request on that session.
-- Everything else stays as before: the leader writes its session, the band's owner or an admin
-- ends it, a member takes over a session silent for more than 30 s, and any other write is a
-- "42501".

create or replace function functions.band_live_sessions_writer() returns trigger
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
  -- The leader hands the lead to a member who asked for it.
  if old.leader_user_id = me and exists (
       select 1 from public.band_live_session_lead_requests r
        where r.session_id = old.id and r.requester_user_id = new.leader_user_id
          and r.status in ('pending', 'approved')) then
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
