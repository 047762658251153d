-- Account deletion as the server decides it, the profiles that band members read of each other,
-- the final removal of accounts whose time has come, and the change feed of shares.
--
-- The client's transfers (band id -> new owner) are a request, never trusted: the caller must be
-- signed in and own each band named, each new owner must be another active member of that band,
-- and every band the caller owns together with other active members must be named, so no band
-- is left to an account that is going away. Nothing changes unless all of it holds.

create or replace function public.request_account_deletion(transfers jsonb default '{}') returns timestamptz
  language plpgsql volatile security definer set search_path = public
  as $$
declare
  me uuid := auth.uid();
  wanted jsonb := coalesce(transfers, '{}');
  entry record;
  heir uuid;
  left_behind text;
  scheduled timestamptz;
begin
  if me is null then
    raise exception using errcode = '42501', message = 'not signed in';
  end if;
  if jsonb_typeof(wanted) <> 'object' then
    raise exception using errcode = '22023', message = 'transfers must map band ids to user ids';
  end if;
  for entry in select key, value from jsonb_each(wanted) loop
    if not exists (select 1 from public.bands b
                    where b.id = entry.key and b.owner_id = me and b.deleted_at is null) then
      raise exception using errcode = '42501', message = format('band %s is not owned by the caller', entry.key);
    end if;
    heir := null;
    if jsonb_typeof(entry.value) = 'string' and (entry.value #>> '{}') ~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$' then
      heir := (entry.value #>> '{}')::uuid;
    end if;
    if heir is null or heir = me
       or not exists (select 1 from public.band_account_memberships m
                       where m.band_id = entry.key and m.user_id = heir
                         and m.status = 'active' and m.deleted_at is null) then
      raise exception using errcode = '22023', message = format('the new owner of band %s is no other active member', entry.key);
    end if;
  end loop;
  select n.band_id into left_behind from public.bands_needing_transfer() n
   where not wanted ? n.band_id limit 1;
  if left_behind is not null then
    raise exception using errcode = '22023', message = format('band %s needs a new owner', left_behind);
  end if;
  for entry in select key, value #>> '{}' as heir from jsonb_each(wanted) loop
    update public.bands set owner_id = entry.heir::uuid, updated_at = now()
     where id = entry.key and owner_id = me;
  end loop;
  -- A second request keeps the date the first one named.
  insert into public.account_deletions (user_id, scheduled_for) values (me, now() + interval '30 days')
    on conflict (user_id) do update set scheduled_for = public.account_deletions.scheduled_for
    returning scheduled_for into scheduled;
  return scheduled;
end $$;

create or replace function public.restore_account() returns void
  language plpgsql volatile security definer set search_path = public
  as $$
begin
  if auth.uid() is null then
    raise exception using errcode = '42501', message = 'not signed in';
  end if;
  delete from public.account_deletions where user_id = auth.uid();
end $$;

-- Whether the signed-in account and `p_user` are in one band: both active members, or one the
-- band's owner and the other an active member.
create function public.shares_band_with(p_user uuid) returns boolean
  language sql stable security definer set search_path = public
  as $$
    with mine as (
      select m.band_id from public.band_account_memberships m
       where m.user_id = auth.uid() and m.status = 'active' and m.deleted_at is null
      union
      select b.id from public.bands b where b.owner_id = auth.uid() and b.deleted_at is null)
    select auth.uid() is not null and p_user is not null and p_user <> auth.uid() and (
      exists (select 1 from public.band_account_memberships m join mine on mine.band_id = m.band_id
               where m.user_id = p_user and m.status = 'active' and m.deleted_at is null)
      or exists (select 1 from public.bands b join mine on mine.band_id = b.id
                  where b.owner_id = p_user and b.deleted_at is null))
  $$;
revoke all on function public.shares_band_with(uuid) from public;
grant execute on function public.shares_band_with(uuid) to authenticated, service_role;

-- Band members read each other's name and e-mail (the owner-transfer choice labels them so)
-- through a view of those columns alone: the profile row also holds the account's wrapped data key,
-- which nobody else may read (it would open the key to guessing the password offline). The view
-- runs with its owner's rights, so it sees past the row policy, and filters to the caller's
-- co-members itself.
create view public.band_member_profiles as
  select p.id, p.display_name, p.email
    from public.profiles p
   where p.id = auth.uid() or public.shares_band_with(p.id);
revoke all on public.band_member_profiles from public;
grant select on public.band_member_profiles to authenticated, service_role;

create function public.has_column(p_table text, p_column text) returns boolean
  language sql stable set search_path = public
  as $$ select exists (select 1 from information_schema.columns c
                        where c.table_schema = 'public' and c.table_name = p_table and c.column_name = p_column) $$;
revoke all on function public.has_column(text, text) from public;

-- The final removal, run by the server's schedule (and by tests): every account whose deletion
-- is due at `as_of` goes, with its rows and the bands it still owns (with everything of those
-- bands). The rows it wrote for a band it handed over (memberships, the line-up, band set lists
-- and their entries) stay with the band and pass to its new owner; its own membership goes.
-- Answers the number of accounts removed.
create function public.remove_due_accounts(as_of timestamptz default now()) returns integer
  language plpgsql volatile security definer set search_path = public
  as $$
declare
  due uuid[];
  doomed_bands text[];
  doomed_setlists text[];
  t text;
  clauses text;
begin
  select coalesce(array_agg(d.user_id), '{}') into due from public.account_deletions d where d.scheduled_for <= as_of;
  if cardinality(due) = 0 then
    return 0;
  end if;
  select coalesce(array_agg(b.id), '{}') into doomed_bands from public.bands b where b.owner_id = any (due);
  select coalesce(array_agg(s.id), '{}') into doomed_setlists from public.setlists s
   where s.band_id = any (doomed_bands) or (s.owner_id = any (due) and s.band_id is null);
  -- Parents first: the rows that stay with a handed-over band (and its set lists) change owner.
  foreach t in array sync_columns.synced_tables() loop
    if t <> 'bands' and public.has_column(t, 'band_id') then
      execute format('update public.%I r set owner_id = b.owner_id from public.bands b
                       where b.id = r.band_id and r.owner_id = any ($1) and not (r.band_id = any ($2))
                         and not (%s)', t,
                     case when t in ('band_account_memberships', 'band_members') then 'r.user_id = any ($1)' else 'false' end)
        using due, doomed_bands;
    end if;
    if public.has_column(t, 'setlist_id') then
      execute format('update public.%I r set owner_id = s.owner_id from public.setlists s
                       where s.id = r.setlist_id and r.owner_id = any ($1) and not (s.owner_id = any ($1))', t)
        using due;
    end if;
  end loop;
  -- Then the rest goes, children before parents (the synced tables in reverse pull order).
  foreach t in array (select array_agg(x order by n desc) from unnest(sync_columns.synced_tables()) with ordinality u(x, n)) loop
    clauses := 'owner_id = any ($1)';
    if public.has_column(t, 'band_id') then
      clauses := clauses || ' or band_id = any ($2)';
    end if;
    if public.has_column(t, 'setlist_id') then
      clauses := clauses || ' or setlist_id = any ($3)';
    end if;
    if t in ('band_account_memberships', 'band_members') then
      clauses := clauses || ' or user_id = any ($1)';
    end if;
    execute format('delete from public.%I where %s', t, clauses) using due, doomed_bands, doomed_setlists;
  end loop;
  delete from public.sync_purges where owner_id = any (due);
  delete from auth.users where id = any (due);
  return cardinality(due);
end $$;
revoke all on function public.remove_due_accounts(timestamptz) from public;
grant execute on function public.remove_due_accounts(timestamptz) to service_role;

-- Shares reach their sender and recipient through realtime: every change is announced with the
-- two accounts that may know of it ("readers"), so a deletion is told to them alone; inserts and
-- updates are read again under each subscriber's claims, so the row security of shares decides.
create function public.announce_share_change() returns trigger
  language plpgsql security definer set search_path = public
  as $$
declare
  r public.shares := coalesce(new, old);
begin
  perform pg_notify('realtime', jsonb_build_object(
    'table', tg_table_name, 'type', tg_op, 'id', r.id::text,
    'readers', jsonb_build_array(r.sender_id::text, r.recipient_id::text),
    'commit_timestamp', now())::text);
  return null;
end $$;
create trigger announce_change after insert or update or delete on public.shares
  for each row execute function public.announce_share_change();
