-- Lighter stamps on every written row, for pushes of many rows at once.
--
-- 1. An insert no longer writes a time for each of its columns: it writes the row's stamp once,
--    under the key "*" of field_updated_at. A column without a time of its own was last written
--    at that stamp; updates stamp the columns they change, as before. The field-wise write
--    compares a column's own time, or the row's stamp when it has none (rows written before keep
--    their times per column and are compared as before).
-- 2. Realtime announcements are made once per statement from its changed rows (transition
--    tables) instead of once per row; each changed row is still announced by itself, with the
--    same message.
-- 3. A song's row is kept whole up to a page: its sealed texts (a few KB that do not compress)
--    are neither compressed nor moved out of the row.

create or replace function public.stamp_sync_row() returns trigger
  language plpgsql security definer set search_path = public
  as $$
declare
  changed jsonb;
  stamp jsonb := to_jsonb(coalesce(nullif(current_setting('sync.field_time', true), '')::timestamptz, new.updated_at));
begin
  new.sync_rev := public.next_sync_rev();
  if tg_op = 'INSERT' then
    new.field_updated_at := jsonb_build_object('*', stamp);
  else
    -- (A signed-in caller; the server's own functions and administrators have no account.)
    if new.owner_id is distinct from old.owner_id and auth.uid() is not null
       and old.owner_id is distinct from auth.uid() then
      raise exception using errcode = '42501', message = 'new row violates row-level security policy (owner change)';
    end if;
    select coalesce(jsonb_object_agg(n.key, stamp), '{}')
      into changed
      from jsonb_each(to_jsonb(new)) n
      join jsonb_each(to_jsonb(old)) o using (key)
     where n.value is distinct from o.value
       and n.key not in ('sync_rev', 'field_updated_at', 'updated_at', 'sync_status', 'version',
                         'sync_library_generation');
    new.field_updated_at := coalesce(old.field_updated_at, '{}') || changed;
  end if;
  return new;
end $$;

create or replace function public.apply_field_lww(p_table text, p_row_id text, p_fields jsonb, p_updated_at timestamptz,
                                                  p_owner_id uuid default null) returns void
  language plpgsql volatile set search_path = public
  as $$
declare
  k text;
  times jsonb;
  winners text[] := '{}';
  column_list text;
  written bigint;
begin
  if not p_table = any (sync_columns.synced_tables()) then
    raise exception using errcode = '42P01', message = format('relation "public.%s" does not exist', p_table);
  end if;
  if jsonb_typeof(p_fields) is distinct from 'object' then
    raise exception using errcode = '22023', message = 'p_fields must be a JSON object';
  end if;
  if p_updated_at is null then
    raise exception using errcode = '22004', message = 'p_updated_at must not be null';
  end if;
  for k in select jsonb_object_keys(p_fields) loop
    if not exists (select 1 from information_schema.columns
                    where table_schema = 'public' and table_name = p_table and column_name = k) then
      raise exception using errcode = '42703',
        message = format('column "%s" of relation "%s" does not exist', k, p_table);
    end if;
    if k in ('id', 'owner_id', 'updated_at', 'sync_rev', 'field_updated_at', 'sync_library_generation') then
      raise exception using errcode = '42501', message = format('column "%s" is not written field by field', k);
    end if;
  end loop;
  perform set_config('sync.field_time', p_updated_at::text, true);
  execute format('select field_updated_at from public.%I where id = $1', p_table) into times using p_row_id;
  if times is null then
    select string_agg(quote_ident(key), ', ') into column_list from jsonb_object_keys(p_fields) key;
    execute format('insert into public.%I (id, owner_id, updated_at%s) select $1, coalesce($2, auth.uid()), $3%s
                    from jsonb_populate_record(null::public.%I, $4) r',
                   p_table,
                   case when column_list is null then '' else ', ' || column_list end,
                   coalesce((select string_agg(', r.' || quote_ident(key), '') from jsonb_object_keys(p_fields) key), ''),
                   p_table)
      using p_row_id, p_owner_id, p_updated_at, p_fields;
  else
    -- A column's own time, else the row's stamp. (sync_status is set by the write itself.)
    select coalesce(array_agg(key), '{}') into winners from jsonb_object_keys(p_fields) key
     where coalesce(coalesce(times ->> key, times ->> '*')::timestamptz, '-infinity') <= p_updated_at
       and key <> 'sync_status';
    if cardinality(winners) > 0 then
      execute format('update public.%I t set (%s) = (select %s from jsonb_populate_record(null::public.%I, $2) r),
                        updated_at = greatest(t.updated_at, $3)
                      where t.id = $1',
                     p_table,
                     (select string_agg(quote_ident(w), ', ') from unnest(winners) w) || ', sync_status',
                     (select string_agg('r.' || quote_ident(w), ', ') from unnest(winners) w) || ', ''synced''',
                     p_table)
        using p_row_id, p_fields, p_updated_at;
      get diagnostics written = row_count;
      if written = 0 and p_table in ('band_members', 'setlists', 'setlist_songs', 'setlist_sticky_notes') then
        written := sync_columns.member_field_update(p_table, p_row_id, p_fields, p_updated_at, winners);
      end if;
      if written = 0 then
        raise exception using errcode = '42501',
          message = format('new row violates row-level security policy for table "%s"', p_table);
      end if;
    end if;
  end if;
  perform set_config('sync.field_time', '', true);
end $$;

-- The changed rows of one statement, each announced on the channel "realtime" with its key and
-- the columns that decide who may see it. A table with a band_id column is given the argument
-- 'band_id'.
create function public.announce_changes() returns trigger
  language plpgsql security definer set search_path = public
  as $$
begin
  if tg_op = 'DELETE' and tg_nargs > 0 then
    perform pg_notify('realtime', jsonb_build_object(
      'table', tg_table_name, 'type', tg_op, 'id', r.id, 'owner_id', r.owner_id, 'band_id', r.band_id,
      'commit_timestamp', now())::text) from old_rows r;
  elsif tg_op = 'DELETE' then
    perform pg_notify('realtime', jsonb_build_object(
      'table', tg_table_name, 'type', tg_op, 'id', r.id, 'owner_id', r.owner_id, 'band_id', null,
      'commit_timestamp', now())::text) from old_rows r;
  elsif tg_nargs > 0 then
    perform pg_notify('realtime', jsonb_build_object(
      'table', tg_table_name, 'type', tg_op, 'id', r.id, 'owner_id', r.owner_id, 'band_id', r.band_id,
      'commit_timestamp', now())::text) from new_rows r;
  else
    perform pg_notify('realtime', jsonb_build_object(
      'table', tg_table_name, 'type', tg_op, 'id', r.id, 'owner_id', r.owner_id, 'band_id', null,
      'commit_timestamp', now())::text) from new_rows r;
  end if;
  return null;
end $$;

do $$
declare
  t text;
  arg text;
begin
  foreach t in array sync_columns.synced_tables() loop
    arg := case when exists (select 1 from information_schema.columns
                              where table_schema = 'public' and table_name = t and column_name = 'band_id')
                then '''band_id''' else '' end;
    execute format('drop trigger announce_change on public.%I', t);
    execute format('create trigger announce_inserts after insert on public.%I referencing new table as new_rows
                    for each statement execute function public.announce_changes(%s)', t, arg);
    execute format('create trigger announce_updates after update on public.%I referencing new table as new_rows
                    for each statement execute function public.announce_changes(%s)', t, arg);
    execute format('create trigger announce_deletes after delete on public.%I referencing old table as old_rows
                    for each statement execute function public.announce_changes(%s)', t, arg);
  end loop;
end $$;

alter table public.songs set (toast_tuple_target = 8160);
