alter table public.band_live_session_participants_hidden rename to band_live_session_participants;
notify pgrst, 'reload schema';
