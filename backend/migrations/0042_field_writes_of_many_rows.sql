-- Field-wise writes of many rows at about the cost of their insert.
--
-- 1. The column check of a field-wise write looks the column up in the system catalog instead of
--    information_schema. information_schema.columns is a view over the whole catalog that the
--    planner cannot look up by table and column: each lookup cost about a millisecond, once for
--    each field of each row, so a push of changes of rows the server holds cost several times the
--    push of the same rows as inserts (a whole row's change, its twenty-odd columns looked up, about
--    eleven times). The catalog's own index finds a column at once. The rule is the view's: a
--    column of the table, not dropped, that the caller owns or holds a right on; what is refused,
--    its error and the order of the checks are unchanged, as is everything after them.
-- 2. apply_field_lww_rows writes a statement for many rows instead of one call of apply_field_lww
--    a row (below).

-- The checks of a field-wise write: a synced table, an object of fields, a time, and only columns
-- of the table that are written field by field.
create function sync_columns.field_write_checks(p_table text, p_fields jsonb, p_updated_at timestamptz) returns void
  language plpgsql stable set search_path = public
  as $$
declare
  k text;
  relation oid;
begin
  if not p_table = any (sync_columns.synced_tables()) then
    raise exception using errcode = '42P01', message = format('relation "public.%s" does not exist', p_table);
  end if;
  relation := to_regclass(format('public.%I', p_table));
  if jsonb_typeof(p_fields) is distinct from 'object' then
    raise exception using errcode = '22023', message = 'p_fields must be a JSON object';
  end if;
  if p_updated_at is null then
    raise exception using errcode = '22004', message = 'p_updated_at must not be null';
  end if;
  for k in select jsonb_object_keys(p_fields) loop
    if not exists (select 1 from pg_catalog.pg_attribute a join pg_catalog.pg_class c on c.oid = a.attrelid
                    where a.attrelid = relation and a.attname = k and a.attnum > 0 and not a.attisdropped
                      and (pg_has_role(c.relowner, 'USAGE')
                           or has_column_privilege(c.oid, a.attnum, 'SELECT, INSERT, UPDATE, REFERENCES'))) then
      raise exception using errcode = '42703',
        message = format('column "%s" of relation "%s" does not exist', k, p_table);
    end if;
    if k in ('id', 'owner_id', 'updated_at', 'sync_rev', 'field_updated_at', 'sync_library_generation') then
      raise exception using errcode = '42501', message = format('column "%s" is not written field by field', k);
    end if;
  end loop;
end $$;

revoke all on function sync_columns.field_write_checks(text, jsonb, timestamptz) from public;
grant execute on function sync_columns.field_write_checks(text, jsonb, timestamptz) to authenticated, service_role;

create or replace function public.apply_field_lww(p_table text, p_row_id text, p_fields jsonb, p_updated_at timestamptz,
                                                  p_owner_id uuid default null) returns void
  language plpgsql volatile set search_path = public
  as $$
declare
  times jsonb;
  winners text[] := '{}';
  column_list text;
  written bigint;
begin
  perform sync_columns.field_write_checks(p_table, p_fields, p_updated_at);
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

-- The field-wise writes of several rows in one call, written a statement for many rows: the rows
-- of one field time and one set of fields are read in one query, those the caller cannot see are
-- inserted in one statement, and the others updated in one, each field only where it wins, as
-- apply_field_lww writes it for one row (a field keeps its value where its time is later; a row
-- none of whose fields win is left as it is). The stamps are those of the one-row write, the field
-- time set for each such statement. A row that is seen but not written refuses the call as before;
-- a call that names a row twice, or a table whose members write rows they do not own, goes row by
-- row through apply_field_lww, as did every call before.
create or replace function public.apply_field_lww_rows(p_table text, p_rows jsonb) returns void
  language plpgsql volatile set search_path = public
  as $$
declare
  r jsonb;
  part record;
  columns_of text;
  values_of text;
  sets text;
  wins text;
  seen text[];
  winning bigint;
  written bigint;
begin
  if jsonb_typeof(p_rows) is distinct from 'array' then
    raise exception using errcode = '22023', message = 'p_rows must be a JSON array';
  end if;
  for r in select value from jsonb_array_elements(p_rows) loop
    if jsonb_typeof(r) is distinct from 'object' or jsonb_typeof(r -> 'p_row_id') is distinct from 'string'
       or jsonb_typeof(r -> 'p_updated_at') is distinct from 'string' then
      raise exception using errcode = '22023',
        message = 'each element of p_rows must be an object with a text p_row_id and p_updated_at';
    end if;
    if jsonb_typeof(r -> 'p_fields') is distinct from 'object' then
      raise exception using errcode = '22023', message = 'p_fields must be a JSON object';
    end if;
  end loop;
  if p_table in ('band_members', 'setlists', 'setlist_songs', 'setlist_sticky_notes')
     or (select count(distinct value ->> 'p_row_id') from jsonb_array_elements(p_rows)) <> jsonb_array_length(p_rows) then
    for r in select value from jsonb_array_elements(p_rows) loop
      perform public.apply_field_lww(p_table, r ->> 'p_row_id', r -> 'p_fields', (r ->> 'p_updated_at')::timestamptz,
                                     (r ->> 'p_owner_id')::uuid);
    end loop;
    return;
  end if;
  for part in
    select (value ->> 'p_updated_at')::timestamptz as at,
           coalesce((select array_agg(k order by k) from jsonb_object_keys(value -> 'p_fields') k), '{}') as keys,
           jsonb_agg(value) as rows
      from jsonb_array_elements(p_rows)
     group by 1, 2
  loop
    -- The checks of the one-row write, once for the part (its first row carries its fields).
    perform sync_columns.field_write_checks(p_table, part.rows -> 0 -> 'p_fields', part.at);
    perform set_config('sync.field_time', part.at::text, true);
    execute format('select coalesce(array_agg(t.id), ''{}'') from public.%I t
                     where t.id in (select e ->> ''p_row_id'' from jsonb_array_elements($1) e)', p_table)
      into seen using part.rows;
    select coalesce(string_agg(', ' || quote_ident(k), ''), ''), coalesce(string_agg(', r.' || quote_ident(k), ''), '')
      into columns_of, values_of from unnest(part.keys) k;
    execute format('insert into public.%I (id, owner_id, updated_at%s)
                    select e ->> ''p_row_id'', coalesce((e ->> ''p_owner_id'')::uuid, auth.uid()), $2%s
                      from jsonb_array_elements($1) e, jsonb_populate_record(null::public.%I, e -> ''p_fields'') r
                     where not (e ->> ''p_row_id'') = any ($3)',
                   p_table, columns_of, values_of, p_table)
      using part.rows, part.at, seen;
    -- A field wins where its own time, else the row's stamp, is not after the write's.
    select string_agg(format('coalesce(coalesce(t.field_updated_at ->> %L, t.field_updated_at ->> ''*'')::timestamptz, '
                             '''-infinity'') <= $2', k), ' or '),
           string_agg(format('%1$I = case when coalesce(coalesce(t.field_updated_at ->> %2$L, t.field_updated_at ->> ''*'')'
                             '::timestamptz, ''-infinity'') <= $2 then r.%1$I else t.%1$I end', k, k), ', ')
      into wins, sets from unnest(part.keys) k where k <> 'sync_status';
    if wins is null or cardinality(seen) = 0 then
      continue;
    end if;
    execute format('select count(*) from public.%I t where t.id = any ($1) and (%s)', p_table, wins)
      into winning using seen, part.at;
    execute format('update public.%I t set %s, sync_status = ''synced'', updated_at = greatest(t.updated_at, $2)
                      from jsonb_array_elements($1) e, jsonb_populate_record(null::public.%I, e -> ''p_fields'') r
                     where t.id = e ->> ''p_row_id'' and t.id = any ($3) and (%s)',
                   p_table, sets, p_table, wins)
      using part.rows, part.at, seen;
    get diagnostics written = row_count;
    if written < winning then
      raise exception using errcode = '42501',
        message = format('new row violates row-level security policy for table "%s"', p_table);
    end if;
  end loop;
  perform set_config('sync.field_time', '', true);
end $$;
