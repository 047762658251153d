-- The synced tables, in the order the client pulls them (parents before children). Columns as in
-- the library database (app_core/database/tables.txt) with the server's types: times as timestamptz,
-- account ids as uuid; every table also has the server-managed field_updated_at and sync_rev.

create schema sync_columns;

-- The columns every synced table begins with, and the server-managed ones.
create table sync_columns.synced (
  created_at timestamptz default now() not null,
  updated_at timestamptz default now() not null,
  deleted_at timestamptz,
  owner_id uuid default auth.uid(),
  sync_status text default 'local' not null,
  version bigint default 1 not null,
  id text not null,
  field_updated_at jsonb not null default '{}',
  sync_rev bigint
);

-- The note columns of both sticky-note tables.
create table sync_columns.sticky_note (
  content text default '' not null,
  title text default '' not null,
  title_font_family text,
  title_font_size double precision default 20.0 not null,
  title_font_color bigint default 4278190080 not null,
  title_bold boolean default true not null,
  title_italic boolean default false not null,
  content_bold boolean default false not null,
  content_italic boolean default false not null,
  pos_dx double precision default 0.05 not null,
  pos_dy double precision default 0.05 not null,
  width_frac double precision default 0.3 not null,
  height_frac double precision default 0.2 not null,
  font_family text,
  font_size double precision default 16.0 not null,
  font_color bigint default 4278190080 not null,
  paper_color bigint default 4294964637 not null,
  locked boolean default false not null,
  hidden boolean default false not null,
  z_index bigint default 0 not null
);

-- The synced tables in pull order, for the migrations that treat them all alike.
create function sync_columns.synced_tables() returns text[]
  language sql immutable
  as $$ select array['genres', 'artists', 'chords', 'chord_fingerings', 'bands',
      'band_account_memberships', 'band_members', 'band_keys', 'tags', 'songs', 'dmx_fixtures',
      'dmx_scenes', 'dmx_chases', 'setlists', 'setlist_songs', 'band_songs', 'band_song_prefs',
      'song_tags', 'display_layouts', 'print_layouts', 'setlist_print_layouts',
      'fingering_favorites', 'song_sticky_notes', 'setlist_sticky_notes', 'user_settings'] $$;

create table public.genres (
  like sync_columns.synced including defaults,
  name text not null,
  constraint genres_pkey primary key (id)
);

create table public.artists (
  like sync_columns.synced including defaults,
  name text not null,
  user_id uuid not null,
  email text,
  constraint artists_pkey primary key (id)
);

create table public.chords (
  like sync_columns.synced including defaults,
  root text not null,
  quality text not null,
  name text not null,
  notes text not null,
  constraint chords_pkey primary key (id)
);

create table public.chord_fingerings (
  like sync_columns.synced including defaults,
  chord_id text not null,
  instrument text not null,
  tuning_id text not null,
  positions text not null,
  fingers text not null,
  base_fret bigint default 1 not null,
  barre_strings text,
  barre_fret bigint,
  is_favorite boolean default false not null,
  is_user_created boolean default false not null,
  bass_note text,
  sort_order bigint default 0 not null,
  constraint chord_fingerings_pkey primary key (id)
);

create table public.bands (
  like sync_columns.synced including defaults,
  name text not null,
  description text,
  constraint bands_pkey primary key (id)
);

create table public.band_account_memberships (
  like sync_columns.synced including defaults,
  band_id text not null,
  user_id uuid not null,
  role text not null,
  status text default 'active' not null,
  invited_by text,
  constraint band_account_memberships_pkey primary key (id)
);

create table public.band_members (
  like sync_columns.synced including defaults,
  band_id text not null,
  name text default '' not null,
  artist_id text,
  user_id uuid,
  account_role text,
  role text,
  position bigint default 0 not null,
  constraint band_members_pkey primary key (id),
  constraint band_members_band_user_unique unique (band_id, user_id)
);

create table public.band_keys (
  like sync_columns.synced including defaults,
  band_id text not null,
  user_id uuid not null,
  wrapped_key text not null,
  wrapped_by text,
  constraint band_keys_pkey primary key (id)
);

create table public.tags (
  like sync_columns.synced including defaults,
  name text not null,
  type text default 'custom' not null,
  color text,
  constraint tags_pkey primary key (id)
);

create table public.songs (
  like sync_columns.synced including defaults,
  content_modified_at timestamptz,
  title text not null,
  artist text default '' not null,
  album text,
  genre_id text,
  song_key text,
  tempo bigint,
  capo bigint,
  playtime bigint,
  chordpro_text text,
  rating bigint,
  archived_at timestamptz,
  notes text,
  display_settings text,
  playback_settings text,
  transpose_steps bigint default 0 not null,
  song_content_kind text default 'chordpro' not null,
  attachment_json text,
  workflow_status bigint,
  constraint songs_pkey primary key (id)
);

create table public.dmx_fixtures (
  like sync_columns.synced including defaults,
  name text not null,
  manufacturer text,
  model text,
  universe bigint not null,
  base_address bigint not null,
  channel_count bigint not null,
  channel_map_json text not null,
  notes text,
  sort_order bigint default 0 not null,
  constraint dmx_fixtures_pkey primary key (id)
);

create table public.dmx_scenes (
  like sync_columns.synced including defaults,
  name text not null,
  description text,
  fade_in_ms bigint,
  values_json text not null,
  sort_order bigint default 0 not null,
  constraint dmx_scenes_pkey primary key (id)
);

create table public.dmx_chases (
  like sync_columns.synced including defaults,
  name text not null,
  step_time_ms bigint not null,
  loop boolean default true not null,
  steps_json text not null,
  sort_order bigint default 0 not null,
  constraint dmx_chases_pkey primary key (id)
);

create table public.setlists (
  like sync_columns.synced including defaults,
  title text not null,
  band_id text,
  description text,
  event_date timestamptz,
  event_location text,
  archived_at timestamptz,
  constraint setlists_pkey primary key (id)
);

create table public.setlist_songs (
  like sync_columns.synced including defaults,
  setlist_id text not null,
  song_id text not null,
  position bigint not null,
  key_override text,
  transpose_steps bigint,
  notes text,
  dmx_cue_ref text,
  constraint setlist_songs_pkey primary key (id),
  constraint setlist_songs_setlist_id_position_key unique (setlist_id, position)
);

create table public.band_songs (
  like sync_columns.synced including defaults,
  band_id text not null,
  song_id text not null,
  payload text not null,
  payload_hash text,
  constraint band_songs_pkey primary key (id)
);

create table public.band_song_prefs (
  like sync_columns.synced including defaults,
  band_id text not null,
  song_id text not null,
  transpose_steps bigint,
  display_settings text,
  playback_settings text,
  notes text,
  key_override text,
  rating bigint,
  hidden boolean default false not null,
  constraint band_song_prefs_pkey primary key (id)
);

create table public.song_tags (
  like sync_columns.synced including defaults,
  song_id text not null,
  tag_id text not null,
  constraint song_tags_pkey primary key (id)
);

create table public.display_layouts (
  like sync_columns.synced including defaults,
  name text not null,
  settings_json text not null,
  constraint display_layouts_pkey primary key (id)
);

create table public.print_layouts (
  like sync_columns.synced including defaults,
  name text not null,
  settings_json text not null,
  constraint print_layouts_pkey primary key (id)
);

create table public.setlist_print_layouts (
  like sync_columns.synced including defaults,
  settings_json text not null,
  constraint setlist_print_layouts_pkey primary key (id)
);

create table public.fingering_favorites (
  like sync_columns.synced including defaults,
  fingering_id text not null,
  is_favorite boolean default false not null,
  constraint fingering_favorites_pkey primary key (id),
  constraint fingering_favorites_owner_id_fingering_id_key unique (owner_id, fingering_id)
);

create table public.song_sticky_notes (
  like sync_columns.synced including defaults,
  song_id text not null,
  like sync_columns.sticky_note including defaults,
  constraint song_sticky_notes_pkey primary key (id)
);

create table public.setlist_sticky_notes (
  like sync_columns.synced including defaults,
  setlist_id text not null,
  setlist_entry_id text,
  like sync_columns.sticky_note including defaults,
  constraint setlist_sticky_notes_pkey primary key (id)
);

create table public.user_settings (
  like sync_columns.synced including defaults,
  value text,
  constraint user_settings_pkey primary key (id)
);

-- Parents that a child row cannot be written without (the client recovers a missing parent on
-- 23503). Set-list entries name songs of any band member's library, so they carry no reference.
alter table public.chord_fingerings add constraint chord_fingerings_chord_id_fkey
  foreign key (chord_id) references public.chords (id);
alter table public.band_account_memberships add constraint band_account_memberships_band_id_fkey
  foreign key (band_id) references public.bands (id);
alter table public.band_members add constraint band_members_band_id_fkey
  foreign key (band_id) references public.bands (id);
alter table public.band_keys add constraint band_keys_band_id_fkey
  foreign key (band_id) references public.bands (id);
alter table public.setlists add constraint setlists_band_id_fkey
  foreign key (band_id) references public.bands (id);
alter table public.setlist_songs add constraint setlist_songs_setlist_id_fkey
  foreign key (setlist_id) references public.setlists (id);
alter table public.band_songs add constraint band_songs_band_id_fkey
  foreign key (band_id) references public.bands (id);
alter table public.band_song_prefs add constraint band_song_prefs_band_id_fkey
  foreign key (band_id) references public.bands (id);
alter table public.song_tags add constraint song_tags_song_id_fkey
  foreign key (song_id) references public.songs (id);
alter table public.song_tags add constraint song_tags_tag_id_fkey
  foreign key (tag_id) references public.tags (id);
alter table public.song_sticky_notes add constraint song_sticky_notes_song_id_fkey
  foreign key (song_id) references public.songs (id);
alter table public.setlist_sticky_notes add constraint setlist_sticky_notes_setlist_id_fkey
  foreign key (setlist_id) references public.setlists (id);
