-- The library generation of each account: raised by a library repair, compared by every device
-- at the start of its sync cycle. The owner reads its own row; nothing else goes through the API.

create table public.user_library_sync_state (
  user_id uuid primary key references auth.users (id) on delete cascade,
  generation bigint not null default 1 check (generation >= 1),
  updated_at timestamptz not null default now()
);
alter table public.user_library_sync_state enable row level security;
revoke all on public.user_library_sync_state from public, anon, authenticated;
grant select on public.user_library_sync_state to authenticated;
grant all on public.user_library_sync_state to service_role;
create policy user_library_sync_state_read on public.user_library_sync_state for select to authenticated
  using (user_id = auth.uid());
