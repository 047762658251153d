alter table public.band_members add constraint band_members_band_user_unique unique (band_id, user_id);
notify pgrst, 'reload schema';
