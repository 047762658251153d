alter table public.bands add column archived_at timestamptz;
notify pgrst, 'reload schema';
