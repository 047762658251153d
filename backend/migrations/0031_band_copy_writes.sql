-- Band copies are written by the band's people only.
-- * band_songs: an account inserts copies it owns into a band it owns or is an active member of;
--   it rewrites, relinks or tombstones its own copies while it is still in the band, and the band's
--   owner and admins may also rewrite the copies of other members (a manager's edit of a band
--   song). The copy keeps the account that published it.

drop policy band_songs_insert on public.band_songs;
drop policy band_songs_update on public.band_songs;
drop policy band_songs_delete on public.band_songs;
create policy band_songs_insert on public.band_songs for insert to authenticated
  with check (owner_id = auth.uid() and public.can_read_band(band_id));
create policy band_songs_update on public.band_songs for update to authenticated
  using (public.can_read_band(band_id) and (owner_id = auth.uid() or functions.is_band_manager(band_id)))
  with check (public.can_read_band(band_id) and (owner_id = auth.uid() or functions.is_band_manager(band_id)));
create policy band_songs_delete on public.band_songs for delete to authenticated
  using (owner_id = auth.uid() and public.can_read_band(band_id));

create function functions.band_songs_keep_publisher() returns trigger
  language plpgsql security definer set search_path = public
  as $$
begin
  if auth.uid() is not null and new.owner_id is distinct from old.owner_id then
    raise exception using errcode = '42501', message = 'a band copy keeps the account that published it';
  end if;
  return new;
end $$;
create trigger band_songs_keep_publisher before update on public.band_songs
  for each row execute function functions.band_songs_keep_publisher();
