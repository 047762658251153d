-- The remote procedures of sync and of the account, and the columns they stand on: the library
-- generation that pushed rows carry, the archive time of a band, the scheduled deletions.

do $$
declare
  t text;
begin
  foreach t in array sync_columns.synced_tables() loop
    execute format('alter table public.%I add column sync_library_generation bigint', t);
  end loop;
end $$;
alter table public.bands add column archived_at timestamptz;

grant usage on schema sync_columns to authenticated, service_role;

-- Writes that carry their own change time (apply_field_lww) stamp the changed fields with it
-- instead of the row's updated_at.
create or replace function public.stamp_sync_row() returns trigger
  language plpgsql security definer set search_path = public
  as $$
declare
  changed jsonb;
  stamp jsonb := to_jsonb(coalesce(nullif(current_setting('sync.field_time', true), '')::timestamptz, new.updated_at));
begin
  new.sync_rev := public.next_sync_rev();
  if tg_op = 'INSERT' then
    new.field_updated_at := '{}';
  else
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

-- A backend without the table sync_purges (an older schema) keeps no purge markers.
create or replace function public.record_purge() returns trigger
  language plpgsql security definer set search_path = public
  as $$
begin
  if to_regclass('public.sync_purges') is not null then
    insert into public.sync_purges (table_name, record_id, owner_id, sync_rev)
    values (tg_table_name, old.id, old.owner_id, public.next_sync_rev());
  end if;
  return old;
end $$;

-- Applies `p_fields` (column -> value) to one row field by field: a field changes only when
-- `p_updated_at` is not older than the time its stored value was written. A row the account
-- cannot see is inserted with those fields, so a missing required column fails with 23502 and a
-- row of another account with 23505 or the row-level security's 42501. Runs with the caller's
-- rights.
create function public.apply_field_lww(p_table text, p_row_id text, p_fields jsonb, p_updated_at timestamptz,
                                       p_owner_id uuid default null) returns void
  language plpgsql volatile set search_path = public
  as $$
declare
  k text;
  times jsonb;
  winners text[] := '{}';
  column_list text;
begin
  if not p_table = any (sync_columns.synced_tables()) then
    raise exception using errcode = '42P01', message = format('relation "public.%s" does not exist', p_table);
  end if;
  if jsonb_typeof(p_fields) is distinct from 'object' then
    raise exception using errcode = '22023', message = 'p_fields must be a JSON object';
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
  -- (EXECUTE leaves FOUND alone; a stored row always has its field times.)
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
    select coalesce(array_agg(key), '{}') into winners from jsonb_object_keys(p_fields) key
     where coalesce((times ->> key)::timestamptz, '-infinity') <= p_updated_at;
    if cardinality(winners) > 0 then
      execute format('update public.%I t set (%s) = (select %s from jsonb_populate_record(null::public.%I, $2) r),
                        updated_at = greatest(t.updated_at, $3)
                      where t.id = $1',
                     p_table,
                     (select string_agg(quote_ident(w), ', ') from unnest(winners) w) || ', sync_status',
                     (select string_agg('r.' || quote_ident(w), ', ') from unnest(winners) w) || ', ''synced''',
                     p_table)
        using p_row_id, p_fields, p_updated_at;
    end if;
  end if;
  perform set_config('sync.field_time', '', true);
end $$;

-- Puts the entries of one set list in the given order: positions 0 to n-1. Runs with the
-- caller's rights, so only the owner's entries move.
create function public.reorder_setlist_songs(p_setlist_id text, p_ordered_ids text[]) returns void
  language plpgsql volatile set search_path = public
  as $$
begin
  -- Out of the way first, so that no two entries ever hold one position in between.
  update public.setlist_songs s set position = -1 - o.n
    from unnest(p_ordered_ids) with ordinality o(id, n)
   where s.id = o.id and s.setlist_id = p_setlist_id;
  update public.setlist_songs s set position = o.n - 1, updated_at = now()
    from unnest(p_ordered_ids) with ordinality o(id, n)
   where s.id = o.id and s.setlist_id = p_setlist_id;
end $$;

-- Deletions of accounts: requested, and carried out when their time comes unless restored.
create table public.account_deletions (
  user_id uuid not null references auth.users (id) on delete cascade,
  deleted_at timestamptz not null default now(),
  scheduled_for timestamptz not null,
  constraint account_deletions_pkey primary key (user_id)
);
alter table public.account_deletions enable row level security;
grant select on public.account_deletions to authenticated;
grant all on public.account_deletions to service_role;
create policy account_deletions_read on public.account_deletions for select to authenticated
  using (user_id = auth.uid());

-- The bands the caller owns that other active members would be left in.
create function public.bands_needing_transfer()
  returns table (band_id text, band_name text, default_new_owner uuid, candidate_count integer)
  language sql stable security definer set search_path = public
  as $$
    select b.id, b.name,
           (select m.user_id from public.band_account_memberships m
             where m.band_id = b.id and m.status = 'active' and m.deleted_at is null and m.user_id <> auth.uid()
             order by m.created_at, m.user_id limit 1),
           (select count(*)::integer from public.band_account_memberships m
             where m.band_id = b.id and m.status = 'active' and m.deleted_at is null and m.user_id <> auth.uid())
      from public.bands b
     where b.owner_id = auth.uid() and b.deleted_at is null
       and exists (select 1 from public.band_account_memberships m
                    where m.band_id = b.id and m.status = 'active' and m.deleted_at is null and m.user_id <> auth.uid())
     order by b.created_at, b.id
  $$;

-- Schedules the caller's account for deletion in 30 days, handing each band of `transfers`
-- (band id -> new owner) to an active member first. Answers the scheduled time.
create function public.request_account_deletion(transfers jsonb default '{}') returns timestamptz
  language plpgsql volatile security definer set search_path = public
  as $$
declare
  me uuid := auth.uid();
  band text;
  heir text;
  scheduled timestamptz := now() + interval '30 days';
begin
  if me is null then
    raise exception using errcode = '42501', message = 'not signed in';
  end if;
  for band, heir in select key, value from jsonb_each_text(coalesce(transfers, '{}')) loop
    if not exists (select 1 from public.bands b where b.id = band and b.owner_id = me) then
      raise exception using errcode = '42501', message = format('band %s is not owned by the caller', band);
    end if;
    if not exists (select 1 from public.band_account_memberships m
                    where m.band_id = band and m.user_id::text = heir and m.status = 'active' and m.deleted_at is null) then
      raise exception using errcode = '22023', message = format('the new owner of band %s is no active member', band);
    end if;
    update public.bands set owner_id = heir::uuid, updated_at = now() where id = band;
  end loop;
  insert into public.account_deletions (user_id, scheduled_for) values (me, scheduled)
    on conflict (user_id) do update set scheduled_for = excluded.scheduled_for
    returning scheduled_for into scheduled;
  return scheduled;
end $$;

create function public.account_deletion_status() returns table (deleted_at timestamptz, scheduled_for timestamptz)
  language sql stable security definer set search_path = public
  as $$ select d.deleted_at, d.scheduled_for from public.account_deletions d where d.user_id = auth.uid() $$;

create function public.restore_account() returns void
  language sql volatile security definer set search_path = public
  as $$ delete from public.account_deletions where user_id = auth.uid() $$;

revoke all on function public.apply_field_lww(text, text, jsonb, timestamptz, uuid),
  public.reorder_setlist_songs(text, text[]), public.bands_needing_transfer(),
  public.request_account_deletion(jsonb), public.account_deletion_status(), public.restore_account() from public;
grant execute on function public.apply_field_lww(text, text, jsonb, timestamptz, uuid),
  public.reorder_setlist_songs(text, text[]), public.bands_needing_transfer(),
  public.request_account_deletion(jsonb), public.account_deletion_status(), public.restore_account()
  to authenticated, service_role;
