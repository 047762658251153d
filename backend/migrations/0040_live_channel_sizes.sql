-- The live session's broadcast channel bounds what it relays: a payload of more than 8 KB, or a
-- text value of more than 256 bytes in its top level (ids, tab, phase, action and time texts), is
-- refused whatever its event, before the sender rules of the channel as before.

create or replace function realtime.can_broadcast(p_topic text, p_event text, p_payload jsonb) returns boolean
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
  if octet_length(coalesce(p_payload, '{}'::jsonb)::text) > 8192
     or (jsonb_typeof(p_payload) = 'object'
         and exists (select 1 from jsonb_each(p_payload) f
                     where jsonb_typeof(f.value) = 'string' and octet_length(f.value #>> '{}') > 256)) then
    return false;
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
