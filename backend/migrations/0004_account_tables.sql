-- Per-account tables beside the synced ones: the profile, the devices of an account and the
-- shares between accounts.

create table public.profiles (
  id uuid not null references auth.users (id) on delete cascade,
  display_name text,
  email text,
  terms_version integer,
  terms_accepted_at timestamptz,
  e2ee_wrapped_dk text,
  e2ee_wrapped_dk_pending text,
  e2ee_wrap_version integer,
  e2ee_wrap_updated_at timestamptz,
  e2ee_key_fingerprint text,
  public_key text,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  constraint profiles_pkey primary key (id)
);

-- Every new account gets its profile row.
create function public.create_profile_for_user() returns trigger
  language plpgsql security definer set search_path = public
  as $$
begin
  insert into public.profiles (id, email) values (new.id, new.email) on conflict (id) do nothing;
  return new;
end $$;
create trigger create_profile after insert on auth.users
  for each row execute function public.create_profile_for_user();

create table public.user_devices (
  id uuid not null default gen_random_uuid(),
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  device_id text not null,
  platform text not null default 'unknown',
  device_name text,
  app_version text not null default '',
  last_seen_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  acknowledged_generation integer not null default 1,
  sync_direction text not null default 'bidirectional',
  e2ee_wrap_support integer,
  constraint user_devices_pkey primary key (id),
  constraint user_devices_user_id_device_id_key unique (user_id, device_id)
);

-- Songs and set lists sent from one account to another; written by the share functions only.
create table public.shares (
  id uuid not null default gen_random_uuid(),
  sender_id uuid not null references auth.users (id) on delete cascade,
  recipient_id uuid not null references auth.users (id) on delete cascade,
  kind text not null,
  payload_json jsonb not null default '{}',
  status text not null default 'pending',
  created_at timestamptz not null default now(),
  constraint shares_pkey primary key (id)
);
create index shares_recipient on public.shares (recipient_id);
