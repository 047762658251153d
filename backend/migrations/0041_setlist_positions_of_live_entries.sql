-- Two entries of one set list never share a position, but an entry in the trash holds none: a
-- removed entry keeps the position it had, and a song removed from a set list and added again
-- (a new entry) takes that position. Reorders move only the live entries, so a removed entry's
-- position must not stop them either. The name stays, for the clients that match it.
alter table public.setlist_songs drop constraint setlist_songs_setlist_id_position_key;
create unique index setlist_songs_setlist_id_position_key on public.setlist_songs (setlist_id, position)
  where deleted_at is null;
