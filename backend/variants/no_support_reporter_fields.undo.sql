alter table public.support_reports rename column email to reporter_email;
alter table public.support_reports rename column message to comment;
notify pgrst, 'reload schema';
