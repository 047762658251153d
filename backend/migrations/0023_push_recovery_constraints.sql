-- The references and uniqueness rules whose violations the client's push repairs on the spot, by
-- the names it matches:
-- * a line-up entry naming an artist the server does not have (23503 on band_members_artist_id_fkey:
--   the entry goes again without its artist; deleting an artist empties the entries naming it);
-- * a second artist of one account for the same user (23505 on artists_owner_user_uidx: the client
--   takes the server's row over and drops its own); rows in the trash do not count;
-- * a second preference row of one account for one band song (23505 on
--   band_song_prefs_band_song_user_uidx: the client drops its duplicate).
alter table public.band_members add constraint band_members_artist_id_fkey
  foreign key (artist_id) references public.artists (id) on delete set null;

create unique index artists_owner_user_uidx on public.artists (owner_id, user_id) where deleted_at is null;

create unique index band_song_prefs_band_song_user_uidx on public.band_song_prefs (band_id, song_id, owner_id);
