-- The synced settings rows carry the setting's name beside its value (the client's user_settings
-- rows are (key, value) pairs of one account, with an id made from the account and the key).
alter table public.user_settings add column if not exists key text not null default '';
create index if not exists user_settings_owner_key on public.user_settings (owner_id, key);
