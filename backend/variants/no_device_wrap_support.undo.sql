alter table public.user_devices add column e2ee_wrap_support integer;
notify pgrst, 'reload schema';
