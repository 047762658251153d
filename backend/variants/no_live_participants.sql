alter table public.band_live_session_participants rename to band_live_session_participants_hidden;
notify pgrst, 'reload schema';
