-- One revision sequence for every synced row and every purge marker. A writing transaction takes
-- one lock before it draws its first revision and holds it to its end, so revisions become
-- visible in the order they were drawn: a reader that saw revision n never later meets a
-- smaller one committed behind it.

create sequence public.sync_rev_seq as bigint;

create table public.sync_purges (
  id bigint generated always as identity,
  table_name text not null,
  record_id text not null,
  owner_id uuid,
  sync_rev bigint not null,
  purged_at timestamptz not null default now(),
  constraint sync_purges_pkey primary key (id)
);
create index sync_purges_owner_rev on public.sync_purges (owner_id, sync_rev);

create function public.next_sync_rev() returns bigint
  language plpgsql volatile security definer set search_path = public
  as $$
begin
  perform pg_advisory_xact_lock(7350001);
  return nextval('public.sync_rev_seq');
end $$;
revoke all on function public.next_sync_rev() from public;

-- Before every insert and update: a fresh revision, and per changed column the time of the change.
create function public.stamp_sync_row() returns trigger
  language plpgsql security definer set search_path = public
  as $$
declare
  changed jsonb;
begin
  new.sync_rev := public.next_sync_rev();
  if tg_op = 'INSERT' then
    new.field_updated_at := '{}';
  else
    select coalesce(jsonb_object_agg(n.key, to_jsonb(new.updated_at)), '{}')
      into changed
      from jsonb_each(to_jsonb(new)) n
      join jsonb_each(to_jsonb(old)) o using (key)
     where n.value is distinct from o.value
       and n.key not in ('sync_rev', 'field_updated_at', 'updated_at', 'sync_status', 'version');
    new.field_updated_at := coalesce(old.field_updated_at, '{}') || changed;
  end if;
  return new;
end $$;

-- After a delete for good: a purge marker, so other devices delete the record too.
create function public.record_purge() returns trigger
  language plpgsql security definer set search_path = public
  as $$
begin
  insert into public.sync_purges (table_name, record_id, owner_id, sync_rev)
  values (tg_table_name, old.id, old.owner_id, public.next_sync_rev());
  return old;
end $$;

do $$
declare
  t text;
begin
  foreach t in array sync_columns.synced_tables() loop
    execute format('create trigger stamp_sync_row before insert or update on public.%I
                    for each row execute function public.stamp_sync_row()', t);
    execute format('create trigger record_purge after delete on public.%I
                    for each row execute function public.record_purge()', t);
    execute format('create index %I on public.%I (sync_rev)', t || '_sync_rev_idx', t);
    execute format('create index %I on public.%I (owner_id, sync_rev)', t || '_owner_rev_idx', t);
  end loop;
end $$;
