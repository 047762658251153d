-- An older backend whose support_reports names the reporter's address and comment "email" and
-- "message": a report with reporter_email and comment is refused, and the client sends it again in
-- the older form.
alter table public.support_reports rename column reporter_email to email;
alter table public.support_reports rename column comment to message;
notify pgrst, 'reload schema';
