-- The device roster in the realtime feed: every change of a user_devices row is announced to its
-- account (the row's user is its owner), so that a device list follows another device's
-- heartbeat or removal at once.
create function public.announce_device_change() returns trigger
  language plpgsql security definer set search_path = public
  as $$
declare
  r jsonb := to_jsonb(coalesce(new, old));
begin
  perform pg_notify('realtime', jsonb_build_object(
    'table', tg_table_name, 'type', tg_op, 'id', r ->> 'id', 'owner_id', r ->> 'user_id',
    'commit_timestamp', now())::text);
  return null;
end $$;

create trigger announce_change after insert or update or delete on public.user_devices
  for each row execute function public.announce_device_change();
