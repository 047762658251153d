alter table public.bands drop column archived_at;
notify pgrst, 'reload schema';
