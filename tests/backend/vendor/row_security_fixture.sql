-- The people and rows of the row security probe (row_security_probe.mjs), written by the
-- administrator: a band "probe-band" of its owner with an admin, two plain members, a removed
-- member, and a stranger; one personal row of the owner in every table of the public schema that
-- takes one (its id, or else a text column, marked "SECRET-<table>"), and the band's rows (marked
-- "BAND-<table>"). The probe reads the marks back from what each caller is given.
insert into auth.users (id, email, encrypted_password, email_confirmed_at)
select id::uuid, email, public.crypt('Probe-Secret-1', public.gen_salt('bf')), now()
  from (values ('00000000-0000-4000-8000-0000000000a1', 'owner@probe.test'),
               ('00000000-0000-4000-8000-0000000000a2', 'admin@probe.test'),
               ('00000000-0000-4000-8000-0000000000a3', 'member@probe.test'),
               ('00000000-0000-4000-8000-0000000000a4', 'member2@probe.test'),
               ('00000000-0000-4000-8000-0000000000a5', 'removed@probe.test'),
               ('00000000-0000-4000-8000-0000000000a6', 'stranger@probe.test')) p (id, email);

-- The band and its rows, all owned by the owner as the server's band functions leave them.
insert into public.bands (id, owner_id, name) values ('probe-band', '00000000-0000-4000-8000-0000000000a1', 'BAND-bands');
insert into public.band_account_memberships (id, owner_id, band_id, user_id, role, status, deleted_at)
values ('BAND-band_account_memberships-admin', '00000000-0000-4000-8000-0000000000a1', 'probe-band',
        '00000000-0000-4000-8000-0000000000a2', 'admin', 'active', null),
       ('BAND-band_account_memberships-member', '00000000-0000-4000-8000-0000000000a1', 'probe-band',
        '00000000-0000-4000-8000-0000000000a3', 'member', 'active', null),
       ('BAND-band_account_memberships-member2', '00000000-0000-4000-8000-0000000000a1', 'probe-band',
        '00000000-0000-4000-8000-0000000000a4', 'member', 'active', null),
       ('OWN-band_account_memberships-removed', '00000000-0000-4000-8000-0000000000a1', 'probe-band',
        '00000000-0000-4000-8000-0000000000a5', 'member', 'removed', now());
insert into public.band_members (id, owner_id, band_id, name, user_id, account_role, role, position)
values ('BAND-band_members-owner', '00000000-0000-4000-8000-0000000000a1', 'probe-band', 'Owner',
        '00000000-0000-4000-8000-0000000000a1', 'owner', 'vocals', 0),
       ('BAND-band_members-admin', '00000000-0000-4000-8000-0000000000a1', 'probe-band', 'Admin',
        '00000000-0000-4000-8000-0000000000a2', 'admin', 'bass', 1),
       ('BAND-band_members-member', '00000000-0000-4000-8000-0000000000a1', 'probe-band', 'Member',
        '00000000-0000-4000-8000-0000000000a3', 'member', 'drums', 2),
       ('BAND-band_members-member2', '00000000-0000-4000-8000-0000000000a1', 'probe-band', 'Member 2',
        '00000000-0000-4000-8000-0000000000a4', 'member', 'keys', 3),
       ('OWN-band_members-removed', '00000000-0000-4000-8000-0000000000a1', 'probe-band', 'Removed',
        '00000000-0000-4000-8000-0000000000a5', 'member', 'guitar', 4);
insert into public.band_keys (id, owner_id, band_id, user_id, wrapped_key, wrapped_by)
select 'BAND-band_keys-' || n, '00000000-0000-4000-8000-0000000000a1', 'probe-band', u::uuid, 'wrap-of-' || n,
       '00000000-0000-4000-8000-0000000000a1'
  from (values ('owner', '00000000-0000-4000-8000-0000000000a1'), ('admin', '00000000-0000-4000-8000-0000000000a2'),
               ('member', '00000000-0000-4000-8000-0000000000a3'), ('member2', '00000000-0000-4000-8000-0000000000a4')) k (n, u);
insert into public.band_songs (id, owner_id, band_id, song_id, payload)
select 'BAND-band_songs', '00000000-0000-4000-8000-0000000000a1', 'probe-band', 'probe-song', 'sealed'
 where exists (select 1 from information_schema.columns where table_name = 'band_songs' and column_name = 'payload');
insert into public.setlists (id, owner_id, title, band_id)
values ('BAND-setlists', '00000000-0000-4000-8000-0000000000a1', 'Band set', 'probe-band');
insert into public.setlist_songs (id, owner_id, setlist_id, song_id, position)
values ('BAND-setlist_songs', '00000000-0000-4000-8000-0000000000a1', 'BAND-setlists', 'probe-song', 0);
insert into public.band_live_sessions (id, band_id, leader_user_id, state)
values ('BAND-band_live_sessions', 'probe-band', '00000000-0000-4000-8000-0000000000a1', 'running');
insert into public.band_live_session_participants (id, session_id, band_id, user_id)
values ('BAND-band_live_session_participants', 'BAND-band_live_sessions', 'probe-band', '00000000-0000-4000-8000-0000000000a1');

-- One personal row of the owner in every other table that takes one: the columns without a
-- default get a value of their type, the owner's id where a column names an account.
do $$
declare
  pass int;
  t record;
  col record;
  cols text[];
  vals text[];
  marked boolean;
begin
  -- Twice: a row whose parent comes later in name order is made in the second pass.
  for pass in 1 .. 2 loop
  for t in select r.relname as name from pg_class r join pg_namespace n on n.oid = r.relnamespace
            where n.nspname = 'public' and r.relkind = 'r' order by 1 loop
    if t.name = 'profiles' then continue; end if;
    cols := '{}';
    vals := '{}';
    marked := false;
    for col in select a.attname as name, format_type(a.atttypid, a.atttypmod) as type, a.attnotnull as required,
                    a.atthasdef as has_default
               from pg_attribute a
              where a.attrelid = ('public.' || quote_ident(t.name))::regclass and a.attnum > 0 and not a.attisdropped
              order by a.attnum loop
      if col.name in ('owner_id', 'user_id', 'sender_id', 'blocker_id', 'leader_user_id', 'reporter_id', 'created_by')
         and col.type = 'uuid' then
        cols := cols || quote_ident(col.name);
        vals := vals || quote_literal('00000000-0000-4000-8000-0000000000a1');
      elsif col.name in ('band_id', 'setlist_id', 'song_id', 'chord_id', 'tag_id') and col.type = 'text' then
        cols := cols || quote_ident(col.name);
        vals := vals || quote_literal('SECRET-' || case col.name when 'band_id' then 'bands' when 'setlist_id' then 'setlists'
                                                   when 'song_id' then 'songs' when 'chord_id' then 'chords' else 'tags' end);
      elsif col.name = 'id' and col.type = 'text' then
        cols := cols || 'id'::text;
        vals := vals || quote_literal('SECRET-' || t.name);
        marked := true;
      elsif col.type = 'text' and not marked and col.name not in ('status', 'state', 'kind', 'platform', 'role', 'sync_status',
                                                               'sync_direction', 'action') then
        cols := cols || quote_ident(col.name);
        vals := vals || quote_literal('SECRET-' || t.name);
        marked := true;
      elsif col.required and not col.has_default then
        cols := cols || quote_ident(col.name);
        vals := vals || case
          when col.type = 'text' then quote_literal('probe')
          when col.type = 'uuid' then quote_literal('00000000-0000-4000-8000-0000000000a1')
          when col.type in ('bigint', 'integer', 'smallint', 'double precision', 'numeric', 'real') then '0'
          when col.type = 'boolean' then 'false'
          when col.type like 'timestamp%' then 'now()'
          when col.type in ('jsonb', 'json') then quote_literal('{}')
          when col.type = 'bytea' then quote_literal('\x00')
          else 'null' end;
      end if;
    end loop;
    if not marked then
      if pass = 2 then raise notice 'probe fixture: % has no text column to mark', t.name; end if;
      continue;
    end if;
    begin
      execute format('insert into public.%I (%s) values (%s)', t.name, array_to_string(cols, ', '),
                     array_to_string(vals, ', '));
    exception when unique_violation then
      null;
    when others then
      if pass = 2 then raise notice 'probe fixture: no personal row in %: %', t.name, sqlerrm; end if;
    end;
  end loop;
  end loop;
end $$;
insert into public.shares (sender_id, recipient_id, kind, payload_json)
values ('00000000-0000-4000-8000-0000000000a1', '00000000-0000-4000-8000-0000000000a2', 'song', '{"title": "SHARE-shares"}');
update public.profiles set display_name = 'SECRET-profiles', public_key = 'SECRET-profiles-key'
 where id = '00000000-0000-4000-8000-0000000000a1';
insert into public.band_invites (code, band_id, role, created_by, expires_at)
values ('BAND-band_invites', 'probe-band', 'member', '00000000-0000-4000-8000-0000000000a1', now() + interval '1 day');
insert into public.band_live_session_lead_requests (id, session_id, band_id, requester_user_id)
values ('BAND-band_live_session_lead_requests', 'BAND-band_live_sessions', 'probe-band', '00000000-0000-4000-8000-0000000000a3');

-- The administrator's view of what a probe changed (no client reaches this schema): every row of
-- the public tables that names the band, the owner or a mark, and the number of rows holding a text.
create schema probe;
create function probe.fingerprint() returns text language plpgsql as $$
declare
  t text;
  part text;
  whole text := '';
begin
  for t in select r.relname from pg_class r join pg_namespace n on n.oid = r.relnamespace
            where n.nspname = 'public' and r.relkind = 'r' order by 1 loop
    execute format($q$select coalesce(string_agg(j, '|' order by j), '') from (
                        select (to_jsonb(x) - 'sync_rev' - 'updated_at' - 'field_updated_at' - 'last_seen_at')::text j
                          from public.%I x) s
                      where j ~ '(probe-band|SECRET-|BAND-|OWN-|SHARE-|0000000000a1)'$q$, t) into part;
    whole := whole || t || ':' || part || ';';
  end loop;
  return md5(whole);
end $$;
create function probe.rows_with(p_text text) returns bigint language plpgsql as $$
declare
  t text;
  n bigint;
  total bigint := 0;
begin
  for t in select r.relname from pg_class r join pg_namespace n on n.oid = r.relnamespace
            where n.nspname = 'public' and r.relkind = 'r' loop
    execute format('select count(*) from public.%I x where to_jsonb(x)::text like $1', t) into n using '%' || p_text || '%';
    total := total + n;
  end loop;
  return total;
end $$;
