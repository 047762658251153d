alter table public.sync_purges rename to sync_purges_hidden;
notify pgrst, 'reload schema';
