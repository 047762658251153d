-- Field-wise writes, completed.
--
-- 1. A whole-row write stamps its field times: an insert stamps every column with the row's
--    time (the write's own change time under apply_field_lww), so that a later field write with
--    an older change time does not win over it; updates stamp the columns they change, as before.
-- 2. Active members of a band write fields of the band's rows (band_members, setlists,
--    setlist_songs, setlist_sticky_notes) that other members own, through apply_field_lww only
--    (whole rows stay the owner's); nobody but the owner moves a row to another owner.
-- 3. apply_field_lww takes a sync_status among the fields (the write sets it to 'synced' itself;
--    it used to name the column twice and fail), and reports a write that reached no row (a row the account may read but not
--    write) as the row-level security refusal it is, instead of succeeding without an effect.

create or replace function public.stamp_sync_row() returns trigger
  language plpgsql security definer set search_path = public
  as $$
declare
  changed jsonb;
  stamp jsonb := to_jsonb(coalesce(nullif(current_setting('sync.field_time', true), '')::timestamptz, new.updated_at));
begin
  new.sync_rev := public.next_sync_rev();
  if tg_op = 'INSERT' then
    select coalesce(jsonb_object_agg(n.key, stamp), '{}')
      into new.field_updated_at
      from jsonb_each(to_jsonb(new)) n
     where n.key not in ('id', 'owner_id', 'sync_rev', 'field_updated_at', 'updated_at', 'sync_status', 'version',
                         'sync_library_generation');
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

-- The field update of apply_field_lww for an active member of the row's band who does not own it
-- (row-level security lets only owners update): with the server's rights, after checking the
-- membership; only band_members, setlists, setlist_songs and setlist_sticky_notes.
create function sync_columns.member_field_update(p_table text, p_row_id text, p_fields jsonb, p_updated_at timestamptz,
                                                 p_winners text[]) returns bigint
  language plpgsql volatile security definer set search_path = public
  as $$
declare
  allowed boolean;
  written bigint;
begin
  execute format('select %s from public.%I where id = $1',
                 case p_table
                   when 'band_members' then 'public.can_read_band(band_id)'
                   when 'setlists' then 'public.can_read_band(band_id)'
                   when 'setlist_songs' then 'public.can_read_setlist_band(setlist_id)'
                   when 'setlist_sticky_notes' then 'public.can_read_setlist_band(setlist_id)'
                   else 'false' end,
                 p_table)
    into allowed using p_row_id;
  if allowed is not true then
    return 0;
  end if;
  execute format('update public.%I t set (%s) = (select %s from jsonb_populate_record(null::public.%I, $2) r),
                    updated_at = greatest(t.updated_at, $3)
                  where t.id = $1',
                 p_table,
                 (select string_agg(quote_ident(w), ', ') from unnest(p_winners) w) || ', sync_status',
                 (select string_agg('r.' || quote_ident(w), ', ') from unnest(p_winners) w) || ', ''synced''',
                 p_table)
    using p_row_id, p_fields, p_updated_at;
  get diagnostics written = row_count;
  return written;
end $$;
revoke all on function sync_columns.member_field_update(text, text, jsonb, timestamptz, text[]) from public;
grant execute on function sync_columns.member_field_update(text, text, jsonb, timestamptz, text[]) to authenticated;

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
    -- (sync_status is set by the write itself.)
    select coalesce(array_agg(key), '{}') into winners from jsonb_object_keys(p_fields) key
     where coalesce((times ->> key)::timestamptz, '-infinity') <= p_updated_at and key <> 'sync_status';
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
