alter table public.band_members drop constraint band_members_band_user_unique;
notify pgrst, 'reload schema';
