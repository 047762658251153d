-- Row-level security: an account reads and writes its own rows only. Band members also read the
-- band-visible rows of the bands they are active members of (and a band's owner reads them all);
-- shared chords (owner_id null) are readable by everyone and never overwritten; purge markers and
-- shares are written by the server's own functions only.

-- Whether the signed-in account owns the band or is one of its active members.
create function public.can_read_band(p_band_id text) returns boolean
  language sql stable security definer set search_path = public
  as $$
    select p_band_id is not null and auth.uid() is not null and (
      exists (select 1 from public.bands b where b.id = p_band_id and b.owner_id = auth.uid())
      or exists (select 1 from public.band_account_memberships m
                  where m.band_id = p_band_id and m.user_id = auth.uid()
                    and m.status = 'active' and m.deleted_at is null))
  $$;

create function public.can_read_setlist_band(p_setlist_id text) returns boolean
  language sql stable security definer set search_path = public
  as $$
    select exists (select 1 from public.setlists s
                    where s.id = p_setlist_id and s.band_id is not null and public.can_read_band(s.band_id))
  $$;

do $$
declare
  t text;
  band_read text;
  read_rule text;
begin
  foreach t in array sync_columns.synced_tables() loop
    band_read := case t
      when 'bands' then 'public.can_read_band(id)'
      when 'band_members' then 'public.can_read_band(band_id)'
      when 'band_account_memberships' then 'public.can_read_band(band_id)'
      when 'band_keys' then 'public.can_read_band(band_id)'
      when 'band_songs' then 'public.can_read_band(band_id)'
      when 'setlists' then 'public.can_read_band(band_id)'
      when 'setlist_songs' then 'public.can_read_setlist_band(setlist_id)'
      when 'setlist_sticky_notes' then 'public.can_read_setlist_band(setlist_id)'
      else null end;
    read_rule := 'owner_id = auth.uid()';
    if band_read is not null then read_rule := read_rule || ' or ' || band_read; end if;
    if t = 'chords' then read_rule := read_rule || ' or owner_id is null'; end if;

    execute format('alter table public.%I enable row level security', t);
    execute format('grant select, insert, update, delete on public.%I to authenticated', t);
    execute format('grant all on public.%I to service_role', t);
    execute format('create policy %I on public.%I for select to authenticated using (%s)',
                   t || '_read', t, read_rule);
    execute format('create policy %I on public.%I for insert to authenticated with check (%s)',
                   t || '_insert', t,
                   case when t = 'chords' then 'owner_id = auth.uid() or owner_id is null'
                        else 'owner_id = auth.uid()' end);
    execute format('create policy %I on public.%I for update to authenticated
                    using (owner_id = auth.uid()) with check (owner_id = auth.uid())', t || '_update', t);
    execute format('create policy %I on public.%I for delete to authenticated using (owner_id = auth.uid())',
                   t || '_delete', t);
  end loop;
end $$;

alter table public.profiles enable row level security;
grant select, insert, update on public.profiles to authenticated;
grant all on public.profiles to service_role;
create policy profiles_read on public.profiles for select to authenticated using (id = auth.uid());
create policy profiles_insert on public.profiles for insert to authenticated with check (id = auth.uid());
create policy profiles_update on public.profiles for update to authenticated
  using (id = auth.uid()) with check (id = auth.uid());

alter table public.user_devices enable row level security;
grant select, insert, update, delete on public.user_devices to authenticated;
grant all on public.user_devices to service_role;
create policy user_devices_own on public.user_devices for all to authenticated
  using (user_id = auth.uid()) with check (user_id = auth.uid());

alter table public.sync_purges enable row level security;
grant select on public.sync_purges to authenticated;
grant all on public.sync_purges to service_role;
create policy sync_purges_read on public.sync_purges for select to authenticated using (owner_id = auth.uid());

alter table public.shares enable row level security;
grant select on public.shares to authenticated;
grant all on public.shares to service_role;
create policy shares_read on public.shares for select to authenticated
  using (sender_id = auth.uid() or recipient_id = auth.uid());
