-- Band key wraps: who may write them, one active wrap per band and member, and the one way a
-- member's identity public key is read by a band mate.
--
-- * A wrap is written by an account that holds the band (its owner or an active member), for a
--   recipient that holds the band too, and names its writer in wrapped_by and owner_id. Two
--   devices that mint or wrap at once meet the partial unique index: the second insert fails with
--   23505 and its device adopts the wrap that is there.
-- * A wrap is updated by the account that wrote it, by its recipient (a tombstone is how a member
--   asks for a new wrap) and by the band's owner; it is never deleted, only tombstoned.
-- * band_member_public_key gives the profile's public key of an account that shares a band with
--   the caller, and nothing for anyone else.

create unique index band_keys_active_band_user_uidx on public.band_keys (band_id, user_id) where deleted_at is null;

create function public.holds_band(p_band_id text, p_user uuid) returns boolean
  language sql stable security definer set search_path = public
  as $$
    select p_band_id is not null and p_user is not null and (
      exists (select 1 from public.bands b where b.id = p_band_id and b.owner_id = p_user and b.deleted_at is null)
      or exists (select 1 from public.band_account_memberships m
                  where m.band_id = p_band_id and m.user_id = p_user
                    and m.status = 'active' and m.deleted_at is null))
  $$;
revoke all on function public.holds_band(text, uuid) from public;
grant execute on function public.holds_band(text, uuid) to authenticated, service_role;

drop policy band_keys_insert on public.band_keys;
drop policy band_keys_update on public.band_keys;
drop policy band_keys_delete on public.band_keys;

create policy band_keys_insert on public.band_keys for insert to authenticated
  with check (owner_id = auth.uid() and wrapped_by = auth.uid()::text
              and public.holds_band(band_id, auth.uid()) and public.holds_band(band_id, user_id));

create policy band_keys_update on public.band_keys for update to authenticated
  using (public.holds_band(band_id, auth.uid())
         and (owner_id = auth.uid() or user_id = auth.uid()
              or exists (select 1 from public.bands b where b.id = band_id and b.owner_id = auth.uid())))
  with check (public.holds_band(band_id, user_id));

-- Wraps are never deleted, only tombstoned: a delete reaches no row.
create policy band_keys_delete on public.band_keys for delete to authenticated using (false);

create function public.band_member_public_key(member uuid) returns text
  language sql stable security definer set search_path = public
  as $$
    select p.public_key from public.profiles p
     where p.id = member and auth.uid() is not null
       and exists (select 1 from public.bands b
                    where public.holds_band(b.id, auth.uid()) and public.holds_band(b.id, member))
  $$;
revoke all on function public.band_member_public_key(uuid) from public;
grant execute on function public.band_member_public_key(uuid) to authenticated;
