-- The maker's notices and service gates, and the support reports with their attachments.
--
-- app_notices and app_service_gates are read by everyone (signed in or not) and written only by
-- the service role: the maker publishes them. support_reports takes reports from anonymous and
-- signed-in callers alike and gives nothing back: nobody reads a report through the API. A report
-- carries its id, so a repeat of the same report is refused (23505) and stored once. The bucket
-- "support-attachments" takes new objects only (no replacing, no reading, no removal), each
-- under "anon/..." or the caller's own id.

create table public.app_notices (
  id text primary key,
  severity text not null default 'info' check (severity in ('info', 'notice', 'warning', 'critical')),
  category text not null default 'announcement',
  title_translations jsonb not null default '{}',
  body_translations jsonb not null default '{}',
  cta_label_translations jsonb,
  cta_url text,
  valid_from timestamptz not null default now(),
  valid_until timestamptz,
  target_platforms text[],
  target_min_app_version text,
  target_max_app_version text,
  dismissible boolean not null default true,
  created_at timestamptz not null default now()
);

create table public.app_service_gates (
  service text primary key,
  -- Nullable on purpose: a row the maker left without a minimum is not a usable gate, and the
  -- application keeps the state it had.
  min_supported_version text,
  reason_translations jsonb not null default '{}',
  notice_id text references public.app_notices (id) on delete set null,
  updated_at timestamptz not null default now()
);

alter table public.app_notices enable row level security;
alter table public.app_service_gates enable row level security;
revoke all on public.app_notices, public.app_service_gates from public, anon, authenticated;
grant select on public.app_notices, public.app_service_gates to anon, authenticated;
grant all on public.app_notices, public.app_service_gates to service_role;
create policy app_notices_read on public.app_notices for select to anon, authenticated using (true);
create policy app_service_gates_read on public.app_service_gates for select to anon, authenticated using (true);

create table public.support_reports (
  id uuid primary key,
  user_id uuid,
  app_version text not null check (length(app_version) <= 64),
  platform text not null check (length(platform) <= 64),
  locale text check (length(locale) <= 35),
  category text not null check (length(category) between 1 and 64),
  payload text not null check (length(payload) <= 120000),
  client_meta jsonb not null default '{}' check (jsonb_typeof(client_meta) = 'object'),
  attachment_paths jsonb check (attachment_paths is null or jsonb_typeof(attachment_paths) = 'array'),
  reporter_email text check (length(reporter_email) <= 320),
  comment text check (length(comment) <= 20000),
  created_at timestamptz not null default now()
);
alter table public.support_reports enable row level security;
revoke all on public.support_reports from public, anon, authenticated;
grant insert on public.support_reports to anon, authenticated;
grant all on public.support_reports to service_role;
-- Anonymous reports carry no user; a signed-in caller files only as itself.
create policy support_reports_insert_anon on public.support_reports for insert to anon
  with check (user_id is null);
create policy support_reports_insert_own on public.support_reports for insert to authenticated
  with check (user_id is null or user_id = auth.uid());

insert into storage.buckets (id, name) values ('support-attachments', 'support-attachments');
grant usage on schema storage to anon;
grant insert on storage.objects to anon;
grant select on storage.buckets to anon;
-- Inserting only: with no update policy an upload that would replace an object is refused, and no
-- select policy lets anyone read the attachments back through the API.
create policy support_attachments_insert_anon on storage.objects for insert to anon
  with check (bucket_id = 'support-attachments' and (storage.foldername(name))[1] = 'anon');
create policy support_attachments_insert_own on storage.objects for insert to authenticated
  with check (bucket_id = 'support-attachments'
              and (storage.foldername(name))[1] in ('anon', auth.uid()::text));
