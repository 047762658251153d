-- Field-wise writes of whole rows (a change whose entry names no fields sends every column) at
-- about the cost of their insert. What apply_field_lww_rows writes, refuses and stamps is unchanged;
-- only the work around the writes is lighter, which a whole row's twenty-odd columns of a few KB
-- had made cost about three quarters of the call:
--
-- 1. The parts of one field time and one set of fields are found from the rows' places in the
--    array, not by copying every row into its part: a call of one part (the usual one) writes from
--    the array as it came, and the others take their rows by place. The set of fields of a row is
--    the array of its keys in the order jsonb keeps them, the same for the same keys.
-- 2. The rows the caller can see are looked up by key through the table's primary key index
--    instead of a scan of every row of the table (whose cost grew with the account's library),
--    and the insert of the rows it cannot see runs only when there are some.
-- 3. The column checks of a field-wise write run as one query over the fields instead of one
--    query for each field; the first field at fault, by the order of the fields, gives the same
--    error as before (an unknown column before a column that is not written field by field).
-- 4. The rows as a part writes them (each field only where it wins) are made before the write,
--    from the rows locked for it, and the update only writes them: the fields' work is no longer
--    done while the write holds the lock of the revisions, which every write of a synced row takes
--    at its first row and keeps until it commits, so that writes side by side wait less.
-- 5. The stamp of an updated row finds its changed columns by looking each column of the new row
--    up in the old one instead of joining the columns of both; the columns it finds, and so what
--    it stamps, are the same.

create or replace function sync_columns.field_write_checks(p_table text, p_fields jsonb, p_updated_at timestamptz)
  returns void
  language plpgsql stable set search_path = public
  as $$
declare
  relation oid;
  fault record;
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
  select f.k,
         exists (select 1 from pg_catalog.pg_attribute a join pg_catalog.pg_class c on c.oid = a.attrelid
                  where a.attrelid = relation and a.attname = f.k and a.attnum > 0 and not a.attisdropped
                    and (pg_has_role(c.relowner, 'USAGE')
                         or has_column_privilege(c.oid, a.attnum, 'SELECT, INSERT, UPDATE, REFERENCES'))) as known
    into fault
    from jsonb_object_keys(p_fields) with ordinality f(k, n)
   where f.k in ('id', 'owner_id', 'updated_at', 'sync_rev', 'field_updated_at', 'sync_library_generation')
      or not exists (select 1 from pg_catalog.pg_attribute a join pg_catalog.pg_class c on c.oid = a.attrelid
                      where a.attrelid = relation and a.attname = f.k and a.attnum > 0 and not a.attisdropped
                        and (pg_has_role(c.relowner, 'USAGE')
                             or has_column_privilege(c.oid, a.attnum, 'SELECT, INSERT, UPDATE, REFERENCES')))
   order by f.n
   limit 1;
  if not found then
    return;
  end if;
  if not fault.known then
    raise exception using errcode = '42703',
      message = format('column "%s" of relation "%s" does not exist', fault.k, p_table);
  end if;
  raise exception using errcode = '42501', message = format('column "%s" is not written field by field', fault.k);
end $$;

create or replace function public.apply_field_lww_rows(p_table text, p_rows jsonb) returns void
  language plpgsql volatile set search_path = public
  as $$
declare
  r jsonb;
  part record;
  rows_of jsonb;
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
    select (e.value ->> 'p_updated_at')::timestamptz as at,
           coalesce((select array_agg(k) from jsonb_object_keys(e.value -> 'p_fields') k), '{}') as keys,
           array_agg(e.n order by e.n) as places,
           array_agg(e.value ->> 'p_row_id' order by e.n) as ids,
           count(*) over () as parts
      from jsonb_array_elements(p_rows) with ordinality e(value, n)
     group by 1, 2
     order by min(e.n)
  loop
    rows_of := case when part.parts = 1 then p_rows
                    else (select jsonb_agg(p_rows -> (n::int - 1) order by n) from unnest(part.places) n) end;
    -- The checks of the one-row write, once for the part (its first row carries its fields).
    perform sync_columns.field_write_checks(p_table, rows_of -> 0 -> 'p_fields', part.at);
    perform set_config('sync.field_time', part.at::text, true);
    execute format('select coalesce(array_agg(t.id), ''{}'') from public.%I t where t.id = any ($1)', p_table)
      into seen using part.ids;
    if cardinality(seen) < cardinality(part.ids) then
      select coalesce(string_agg(', ' || quote_ident(k), ''), ''), coalesce(string_agg(', r.' || quote_ident(k), ''), '')
        into columns_of, values_of from unnest(part.keys) k;
      execute format('insert into public.%I (id, owner_id, updated_at%s)
                      select e ->> ''p_row_id'', coalesce((e ->> ''p_owner_id'')::uuid, auth.uid()), $2%s
                        from jsonb_array_elements($1) e, jsonb_populate_record(null::public.%I, e -> ''p_fields'') r
                       where not (e ->> ''p_row_id'') = any ($3)',
                     p_table, columns_of, values_of, p_table)
        using rows_of, part.at, seen;
    end if;
    -- A field wins where its own time, else the row's stamp, is not after the write's.
    select string_agg(format('coalesce(coalesce(t.field_updated_at ->> %L, t.field_updated_at ->> ''*'')::timestamptz, '
                             '''-infinity'') <= $2', k), ' or '),
           string_agg(quote_ident(k), ', '),
           string_agg('n.' || quote_ident(k), ', ')
      into wins, columns_of, values_of from unnest(part.keys) k where k <> 'sync_status';
    if wins is null or cardinality(seen) = 0 then
      continue;
    end if;
    execute format('select count(*) from public.%I t where t.id = any ($1) and (%s)', p_table, wins)
      into winning using seen, part.at;
    -- The rows as they will be written, made from the rows locked for the write (nobody changes
    -- them meanwhile) before the update takes the lock of the revisions at its first row.
    select string_agg(case when a.attname = any (part.keys) and a.attname <> 'sync_status'
                           then format('case when coalesce(coalesce(t.field_updated_at ->> %1$L, t.field_updated_at ->> '
                                       '''*'')::timestamptz, ''-infinity'') <= $2 then r.%2$I else t.%2$I end',
                                       a.attname, a.attname)
                           else 't.' || quote_ident(a.attname) end, ', ' order by a.attnum)
      into sets
      from pg_catalog.pg_attribute a
     where a.attrelid = to_regclass(format('public.%I', p_table)) and a.attnum > 0 and not a.attisdropped;
    execute format('with staged as (
                      select array_agg(l.row_of) as rows_of
                        from (select row(%2$s)::public.%1$I as row_of
                                from public.%1$I t
                                join jsonb_array_elements($1) e on t.id = e ->> ''p_row_id''
                                cross join lateral jsonb_populate_record(null::public.%1$I, e -> ''p_fields'') r
                               where t.id = any ($3) and (%3$s)
                                 for update of t) l)
                    update public.%1$I t set (%4$s) = row(%5$s), sync_status = ''synced'',
                           updated_at = greatest(t.updated_at, $2)
                      from unnest((select rows_of from staged)) n
                     where t.id = n.id',
                   p_table, sets, wins, columns_of, values_of)
      using rows_of, part.at, seen;
    get diagnostics written = row_count;
    if written < winning then
      raise exception using errcode = '42501',
        message = format('new row violates row-level security policy for table "%s"', p_table);
    end if;
  end loop;
  perform set_config('sync.field_time', '', true);
end $$;

create or replace function public.stamp_sync_row() returns trigger
  language plpgsql security definer set search_path = public
  as $$
declare
  changed jsonb;
  before jsonb;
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
    before := to_jsonb(old);
    select coalesce(jsonb_object_agg(n.key, stamp), '{}')
      into changed
      from jsonb_each(to_jsonb(new)) n
     where before ? n.key and n.value is distinct from before -> n.key
       and n.key not in ('sync_rev', 'field_updated_at', 'updated_at', 'sync_status', 'version',
                         'sync_library_generation');
    new.field_updated_at := coalesce(old.field_updated_at, '{}') || changed;
  end if;
  return new;
end $$;
