-- Purge markers of band rows reach the band's members: a marker keeps, beside its owner, the
-- accounts that could read the row when it was deleted for good (the band's owner and its active
-- members), and those read it too. The purge head (the highest sync_rev an account may read) comes
-- from the same rule.

alter table public.sync_purges add column if not exists reader_ids uuid[] not null default '{}';
create index if not exists sync_purges_readers on public.sync_purges using gin (reader_ids);

-- The band a deleted row belonged to (none for rows outside bands).
create function public.purge_band_of(p_table text, p_row jsonb) returns text
  language plpgsql stable security definer set search_path = public
  as $$
declare
  band text;
begin
  if p_table = 'bands' then
    return p_row ->> 'id';
  elsif p_table in ('band_members', 'band_account_memberships', 'band_keys', 'band_songs', 'setlists') then
    return p_row ->> 'band_id';
  elsif p_table in ('setlist_songs', 'setlist_sticky_notes') then
    select s.band_id into band from public.setlists s where s.id = p_row ->> 'setlist_id';
    return band;
  end if;
  return null;
end $$;

create or replace function public.record_purge() returns trigger
  language plpgsql security definer set search_path = public
  as $$
declare
  band text;
  readers uuid[] := '{}';
begin
  if to_regclass('public.sync_purges') is not null then
    band := public.purge_band_of(tg_table_name, to_jsonb(old));
    if band is not null then
      select coalesce(array_agg(distinct u), '{}') into readers from (
        select b.owner_id as u from public.bands b where b.id = band and b.owner_id is not null
        union
        select m.user_id from public.band_account_memberships m
         where m.band_id = band and m.status = 'active' and m.deleted_at is null) r;
    end if;
    insert into public.sync_purges (table_name, record_id, owner_id, sync_rev, reader_ids)
    values (tg_table_name, old.id, old.owner_id, public.next_sync_rev(), readers);
  end if;
  return old;
end $$;

drop policy if exists sync_purges_read on public.sync_purges;
create policy sync_purges_read on public.sync_purges for select to authenticated
  using (owner_id = auth.uid() or auth.uid() = any (reader_ids));

