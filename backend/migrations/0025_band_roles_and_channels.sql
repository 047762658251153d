-- Band rows written by the band roles, and the band channels for their own account only.
-- * bands: the owner and the admins edit a band; only the owner deletes (or archives) it, restores it
--   or hands it to another account.
-- * band_members (the line-up): the owner and the admins add, edit and remove entries; an account
--   may also edit its own entry (its name follows the account's artist name).
-- * band_account_memberships: written only through the band functions (invites, membership edits),
--   never by a client's insert, update or delete; an account reads its own memberships, so that a
--   membership taken away reaches it as a row with status "removed".
-- * realtime: "band_memberships:<user id>" and "band_keys:<user id>" are private channels that only
--   that account joins; their changes reach it under its row security, so only members hear them.

-- The owner or an admin of the band (by its role of functions.band_role).
create function functions.is_band_manager(p_band text) returns boolean
  language sql stable security definer set search_path = public
  as $$ select auth.uid() is not null and functions.band_role(p_band, auth.uid()) in ('owner', 'admin') $$;
revoke all on function functions.is_band_manager(text) from public;
grant execute on function functions.is_band_manager(text) to authenticated, service_role;

-- The band's owner, whether the band is deleted or not (a restore is the owner's).
create function functions.is_band_owner(p_band text) returns boolean
  language sql stable security definer set search_path = public
  as $$ select exists (select 1 from public.bands b where b.id = p_band and b.owner_id = auth.uid()) $$;
revoke all on function functions.is_band_owner(text) from public;
grant execute on function functions.is_band_owner(text) to authenticated, service_role;

drop policy bands_update on public.bands;
create policy bands_update on public.bands for update to authenticated
  using (functions.is_band_owner(id) or functions.is_band_manager(id))
  with check (functions.is_band_owner(id) or functions.is_band_manager(id));

-- An admin's edit leaves the owner's columns alone: deletion, archive and ownership are the owner's.
create function functions.bands_owner_columns() returns trigger
  language plpgsql security definer set search_path = public
  as $$
begin
  if auth.uid() is null or old.owner_id = auth.uid() then
    return new;
  end if;
  if new.owner_id is distinct from old.owner_id
     or new.deleted_at is distinct from old.deleted_at
     or (to_jsonb(new) -> 'archived_at') is distinct from (to_jsonb(old) -> 'archived_at') then
    raise exception using errcode = '42501', message = 'only the band''s owner deletes, restores or hands over a band';
  end if;
  return new;
end $$;
create trigger bands_owner_columns before update on public.bands
  for each row execute function functions.bands_owner_columns();

drop policy band_members_insert on public.band_members;
drop policy band_members_update on public.band_members;
drop policy band_members_delete on public.band_members;
create policy band_members_insert on public.band_members for insert to authenticated
  with check (owner_id = auth.uid() and functions.is_band_manager(band_id));
create policy band_members_update on public.band_members for update to authenticated
  using (functions.is_band_manager(band_id) or user_id = auth.uid())
  with check (functions.is_band_manager(band_id) or user_id = auth.uid());
create policy band_members_delete on public.band_members for delete to authenticated
  using (functions.is_band_manager(band_id));

drop policy band_account_memberships_insert on public.band_account_memberships;
drop policy band_account_memberships_update on public.band_account_memberships;
drop policy band_account_memberships_delete on public.band_account_memberships;
revoke insert, update, delete on public.band_account_memberships from authenticated;
create policy band_account_memberships_own on public.band_account_memberships for select to authenticated
  using (user_id = auth.uid());

create or replace function realtime.can_join(p_topic text) returns boolean
language plpgsql stable security invoker set search_path = '' as $$
declare
  admitted boolean := false;
begin
  if auth.uid() is null then
    return false;
  end if;
  -- A band live session's channel: for whoever may read the session's row, once the table of
  -- live sessions exists.
  if p_topic like 'band_live_ui:%' and to_regclass('public.band_live_sessions') is not null then
    execute 'select exists (select 1 from public.band_live_sessions where id::text = $1)'
      into admitted using substr(p_topic, length('band_live_ui:') + 1);
  end if;
  -- The band channels of one account: that account alone.
  if p_topic = 'band_memberships:' || auth.uid()::text or p_topic = 'band_keys:' || auth.uid()::text then
    admitted := true;
  end if;
  return admitted;
end $$;
