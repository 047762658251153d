alter table public.sync_purges_hidden rename to sync_purges;
notify pgrst, 'reload schema';
