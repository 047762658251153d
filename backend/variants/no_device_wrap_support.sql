alter table public.user_devices drop column e2ee_wrap_support;
notify pgrst, 'reload schema';
