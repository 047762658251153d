-- Band rows that only the band's people write, as the band rules say.
-- * setlists: a set list names a band (on insert, or by a change of band_id) only for an owner or
--   admin of that band; a set list leaves a band (band_id none) by its own account or a manager
--   of that band. setlist_songs: an entry of a band's set list is added, or moved into one, only
--   by an owner or admin of the band. setlist_sticky_notes: a note on a band's set list only by
--   one who holds the band.
-- * band_keys: a wrap's band and recipient never change after its insert (a new wrap is a
--   tombstone and an insert).
-- * band_members: an account that is neither owner nor admin of the band changes of a line-up entry
--   only its own entry's name and artist, and tombstones it (its leave); never its roles, its
--   place or its band. The server's own writes of an entry (a join, an added member) are the band
--   functions'.
-- * band_song_prefs: written only under a band that the account holds.
-- (The owner of a band that is deleted is its manager here too: the removal and the restore of a
-- band write its rows.)
-- * holds_band answers only about its caller; the rules that ask about another account (a wrap's
--   recipient, a band mate's public key) ask functions.account_holds_band, which no client calls.

create function functions.manages_band(p_band text) returns boolean
  language sql stable security definer set search_path = public
  as $$ select coalesce(p_band is not null and (functions.is_band_owner(p_band) or functions.is_band_manager(p_band)), false) $$;
revoke all on function functions.manages_band(text) from public;
grant execute on function functions.manages_band(text) to authenticated, service_role;

-- The rule of 0026 moves out of the clients' reach under a new name; the policies that use it
-- (the wraps') keep it.
alter function public.holds_band(text, uuid) set schema functions;
alter function functions.holds_band(text, uuid) rename to account_holds_band;

create function public.holds_band(p_band_id text, p_user uuid) returns boolean
  language sql stable security definer set search_path = public
  as $$
    select coalesce((p_user = auth.uid() or (auth.uid() is null and auth.role() = 'service_role'))
                    and functions.account_holds_band(p_band_id, p_user), false)
  $$;
revoke all on function public.holds_band(text, uuid) from public;
grant execute on function public.holds_band(text, uuid) to authenticated, service_role;

create function functions.band_keys_keep_band_and_recipient() returns trigger
  language plpgsql security definer set search_path = public
  as $$
begin
  if new.band_id is distinct from old.band_id or new.user_id is distinct from old.user_id then
    raise exception using errcode = '42501', message = 'a band key wrap keeps its band and its recipient';
  end if;
  return new;
end $$;
create trigger band_keys_keep_band_and_recipient before update on public.band_keys
  for each row execute function functions.band_keys_keep_band_and_recipient();

create or replace function public.band_member_public_key(member uuid) returns text
  language sql stable security definer set search_path = public
  as $$
    select p.public_key from public.profiles p
     where p.id = member and auth.uid() is not null
       and exists (select 1 from public.bands b
                    where functions.account_holds_band(b.id, auth.uid()) and functions.account_holds_band(b.id, member))
  $$;

-- Set lists and their entries.
drop policy setlists_insert on public.setlists;
create policy setlists_insert on public.setlists for insert to authenticated
  with check (owner_id = auth.uid() and (band_id is null or functions.manages_band(band_id)));

create function functions.setlists_band_change() returns trigger
  language plpgsql security definer set search_path = public
  as $$
begin
  if auth.uid() is null or new.band_id is not distinct from old.band_id then
    return new;
  end if;
  if new.band_id is not null and not functions.manages_band(new.band_id) then
    raise exception using errcode = '42501', message = 'only the band''s owner or an admin puts a set list into the band';
  end if;
  if old.band_id is not null and old.owner_id is distinct from auth.uid() and not functions.manages_band(old.band_id) then
    raise exception using errcode = '42501', message = 'only the band''s owner or an admin takes a set list out of the band';
  end if;
  return new;
end $$;
create trigger setlists_band_change before update on public.setlists
  for each row execute function functions.setlists_band_change();

-- The band of a set list (none for a personal one or one the server does not have).
create function functions.setlist_band(p_setlist_id text) returns text
  language sql stable security definer set search_path = public
  as $$ select s.band_id from public.setlists s where s.id = p_setlist_id $$;
revoke all on function functions.setlist_band(text) from public;
grant execute on function functions.setlist_band(text) to authenticated, service_role;

drop policy setlist_songs_insert on public.setlist_songs;
create policy setlist_songs_insert on public.setlist_songs for insert to authenticated
  with check (owner_id = auth.uid()
              and (functions.setlist_band(setlist_id) is null or functions.manages_band(functions.setlist_band(setlist_id))));

create function functions.setlist_songs_band_change() returns trigger
  language plpgsql security definer set search_path = public
  as $$
declare
  band text;
begin
  if auth.uid() is null or new.setlist_id is not distinct from old.setlist_id then
    return new;
  end if;
  band := functions.setlist_band(new.setlist_id);
  if band is not null and not functions.manages_band(band) then
    raise exception using errcode = '42501', message = 'only the band''s owner or an admin adds entries to a band''s set list';
  end if;
  return new;
end $$;
create trigger setlist_songs_band_change before update on public.setlist_songs
  for each row execute function functions.setlist_songs_band_change();

drop policy setlist_sticky_notes_insert on public.setlist_sticky_notes;
create policy setlist_sticky_notes_insert on public.setlist_sticky_notes for insert to authenticated
  with check (owner_id = auth.uid()
              and (functions.setlist_band(setlist_id) is null or public.can_read_band(functions.setlist_band(setlist_id))));

-- The line-up: what a member changes of her own entry.
create function functions.band_members_own_entry() returns trigger
  language plpgsql security definer set search_path = public
  as $$
begin
  if auth.uid() is null or current_setting('band.line_up_by_server', true) = 'on'
     or functions.manages_band(old.band_id) then
    return new;
  end if;
  if old.user_id is distinct from auth.uid()
     or new.band_id is distinct from old.band_id or new.user_id is distinct from old.user_id
     or new.account_role is distinct from old.account_role or new.role is distinct from old.role
     or new.position is distinct from old.position
     or (old.deleted_at is not null and new.deleted_at is distinct from old.deleted_at) then
    raise exception using errcode = '42501',
      message = 'a member changes only the name and artist of her own line-up entry, or leaves';
  end if;
  return new;
end $$;
create trigger band_members_own_entry before update on public.band_members
  for each row execute function functions.band_members_own_entry();

-- The band functions' own writes of an entry (a join, an added member): marked for the rule above
-- for the length of the write.
alter function functions.ensure_line_up_entry(text, uuid, text, text, text, text) rename to write_line_up_entry;
create function functions.ensure_line_up_entry(p_band text, p_user uuid, p_account_role text, p_name text,
                                               p_line_up_role text, p_artist text) returns void
  language plpgsql volatile security definer set search_path = public
  as $$
begin
  perform set_config('band.line_up_by_server', 'on', true);
  perform functions.write_line_up_entry(p_band, p_user, p_account_role, p_name, p_line_up_role, p_artist);
  perform set_config('band.line_up_by_server', '', true);
end $$;
revoke all on function functions.ensure_line_up_entry(text, uuid, text, text, text, text) from public;
revoke all on function functions.write_line_up_entry(text, uuid, text, text, text, text) from public;

-- Band preferences.
drop policy band_song_prefs_insert on public.band_song_prefs;
drop policy band_song_prefs_update on public.band_song_prefs;
create policy band_song_prefs_insert on public.band_song_prefs for insert to authenticated
  with check (owner_id = auth.uid() and public.can_read_band(band_id));
create policy band_song_prefs_update on public.band_song_prefs for update to authenticated
  using (owner_id = auth.uid()) with check (owner_id = auth.uid() and public.can_read_band(band_id));
