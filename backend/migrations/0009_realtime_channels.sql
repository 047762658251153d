-- Realtime's private channels: a join is admitted when realtime.can_join, run under the joining
-- account's claims (so the row security of the tables it reads applies), says so. A topic that
-- no rule names is refused.
create schema realtime;
grant usage on schema realtime to anon, authenticated, service_role;

create function realtime.can_join(p_topic text) returns boolean
language plpgsql stable security invoker set search_path = '' as $$
declare
  admitted boolean := false;
begin
  if auth.uid() is null then
    return false;
  end if;
  -- A band live session's channel: for whoever may read the session's row, once the table of
  -- live sessions exists.
  if p_topic like 'band_live_ui:%' and to_regclass('public.band_live_sessions') is not null then
    execute 'select exists (select 1 from public.band_live_sessions where id::text = $1)'
      into admitted using substr(p_topic, length('band_live_ui:') + 1);
  end if;
  return admitted;
end $$;

revoke all on function realtime.can_join(text) from public;
grant execute on function realtime.can_join(text) to anon, authenticated, service_role;
