-- Anonymous usage statistics: one row per installation, named by the installation's random id,
-- replaced by each upload and removed when the user withdraws consent. No account is kept: a
-- signed-in upload carries only the flag whether the address is one of the maker's. Nobody reads
-- or writes the table through the API; the two procedures below are the only way in, for the
-- anonymous and the signed-in role alike.

create table public.usage_pings (
  install_id uuid primary key,
  internal boolean not null default false,
  platform text not null,
  app_version text not null,
  first_seen date,
  last_seen timestamptz not null,
  launches bigint not null,
  active_days bigint not null,
  songs_imported bigint not null,
  songs_rendered bigint not null,
  features jsonb not null default '{}',
  first_received_at timestamptz not null default now(),
  received_at timestamptz not null default now()
);
alter table public.usage_pings enable row level security;  -- and no policy: the API sees nothing
revoke all on public.usage_pings from public, anon, authenticated;
grant all on public.usage_pings to service_role;

-- Stores the installation's totals (a later upload replaces them). Refuses, changing nothing,
-- what no honest client sends: a negative counter, a platform or version text of more than 64
-- characters, a features value that is not an object of at most 64 names (each at most 64
-- characters) to whole numbers of 0 or more.
create function public.record_usage_ping(
  p_usage_install_id uuid,
  p_internal boolean,
  p_platform text,
  p_app_version text,
  p_first_seen date,
  p_last_seen timestamptz,
  p_launches bigint,
  p_active_days bigint,
  p_songs_imported bigint,
  p_songs_rendered bigint,
  p_features jsonb) returns void
  language plpgsql volatile security definer set search_path = public
  as $$
declare
  entry record;
begin
  if p_usage_install_id is null or p_platform is null or p_app_version is null or p_last_seen is null then
    raise exception using errcode = '22023', message = 'install id, platform, version and last seen are required';
  end if;
  if length(p_platform) > 64 or length(p_app_version) > 64 then
    raise exception using errcode = '22023', message = 'platform and version are at most 64 characters';
  end if;
  if least(p_launches, p_active_days, p_songs_imported, p_songs_rendered) < 0
     or num_nulls(p_launches, p_active_days, p_songs_imported, p_songs_rendered) > 0 then
    raise exception using errcode = '22023', message = 'counters are whole numbers of 0 or more';
  end if;
  if jsonb_typeof(coalesce(p_features, '{}')) <> 'object' then
    raise exception using errcode = '22023', message = 'p_features must be a JSON object';
  end if;
  if (select count(*) from jsonb_object_keys(coalesce(p_features, '{}'))) > 64 then
    raise exception using errcode = '22023', message = 'p_features holds at most 64 names';
  end if;
  for entry in select key, value from jsonb_each(coalesce(p_features, '{}')) loop
    if length(entry.key) > 64 or jsonb_typeof(entry.value) <> 'number'
       or entry.value::numeric < 0 or entry.value::numeric <> trunc(entry.value::numeric) then
      raise exception using errcode = '22023',
        message = format('feature "%s" must be a whole number of 0 or more', left(entry.key, 64));
    end if;
  end loop;
  insert into public.usage_pings as u (install_id, internal, platform, app_version, first_seen, last_seen, launches,
                                       active_days, songs_imported, songs_rendered, features)
  values (p_usage_install_id, coalesce(p_internal, false), p_platform, p_app_version, p_first_seen, p_last_seen,
          p_launches, p_active_days, p_songs_imported, p_songs_rendered, coalesce(p_features, '{}'))
  on conflict (install_id) do update
     set internal = excluded.internal, platform = excluded.platform, app_version = excluded.app_version,
         first_seen = excluded.first_seen, last_seen = excluded.last_seen, launches = excluded.launches,
         active_days = excluded.active_days, songs_imported = excluded.songs_imported,
         songs_rendered = excluded.songs_rendered, features = excluded.features, received_at = now();
end $$;

-- Deletes what is held for the installation; an id with nothing stored is no error.
create function public.delete_usage_ping(p_usage_install_id uuid) returns void
  language sql volatile security definer set search_path = public
  as $$ delete from public.usage_pings where install_id = p_usage_install_id $$;

revoke all on function public.record_usage_ping(uuid, boolean, text, text, date, timestamptz, bigint, bigint, bigint,
                                                bigint, jsonb) from public;
revoke all on function public.delete_usage_ping(uuid) from public;
grant execute on function public.record_usage_ping(uuid, boolean, text, text, date, timestamptz, bigint, bigint, bigint,
                                                   bigint, jsonb) to anon, authenticated, service_role;
grant execute on function public.delete_usage_ping(uuid) to anon, authenticated, service_role;
