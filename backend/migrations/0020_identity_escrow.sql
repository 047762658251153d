-- The account's identity escrow and its recovery secret: one row each per account, written once by
-- the first device and never changed by the client (no update or delete is granted), so the first
-- escrow and the first secret win and every later device converges to them. Only the owner reads
-- its rows. The recovery secret is kept in the clear: whoever administers this database can open
-- the escrow and so recover an account's identity key.
create table public.user_identity_escrow (
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  wrapped text not null,
  public_key text not null,
  created_at timestamptz not null default now(),
  constraint user_identity_escrow_pkey primary key (user_id)
);

create table public.user_recovery_secrets (
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  secret text not null,
  created_at timestamptz not null default now(),
  constraint user_recovery_secrets_pkey primary key (user_id)
);

alter table public.user_identity_escrow enable row level security;
grant select, insert on public.user_identity_escrow to authenticated;
grant all on public.user_identity_escrow to service_role;
create policy user_identity_escrow_read on public.user_identity_escrow for select to authenticated
  using (user_id = auth.uid());
create policy user_identity_escrow_insert on public.user_identity_escrow for insert to authenticated
  with check (user_id = auth.uid());

alter table public.user_recovery_secrets enable row level security;
grant select, insert on public.user_recovery_secrets to authenticated;
grant all on public.user_recovery_secrets to service_role;
create policy user_recovery_secrets_read on public.user_recovery_secrets for select to authenticated
  using (user_id = auth.uid());
create policy user_recovery_secrets_insert on public.user_recovery_secrets for insert to authenticated
  with check (user_id = auth.uid());
