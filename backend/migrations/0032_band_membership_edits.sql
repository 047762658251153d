-- The band functions' membership edits, second form, and a member's own leave.
-- * An account joined through an invite or added by the owner or an admin gets its line-up entry
--   from the server (owned by the band's owner, like the membership): the added account's entry
--   carries the name, line-up role and artist the adder typed; a joined account's entry is named
--   after its profile. A tombstoned entry of an account that comes back is brought back.
-- * change_role: the band's owner alone, never for the owner's own membership.
-- * remove_member: the owner, an admin, or the member itself; nobody but the owner removes the
--   owner's membership.
-- * A member ends its own membership with an update of its row (status "removed" and deleted_at
--   set, nothing else), the only write a client makes to band_account_memberships.
-- * Test switches of the functions: a test (as the administrator) inserts a name into
--   functions.test_switches to turn it on and deletes it to turn it off:
--     'band_invites_not_deployed'  the gateway answers "band-invites" as a function it does not
--                                  have (404, "Requested function was not found");
--     'function_relay_error'       the gateway answers every function call with status 200, a
--                                  text body and the header "x-relay-error: true";
--     'function_errors_as_text'    a function's refusal is sent as text/plain (its JSON as text).

create table functions.test_switches (
  name text not null check (name in ('band_invites_not_deployed', 'function_relay_error', 'function_errors_as_text')),
  constraint test_switches_pkey primary key (name)
);
revoke all on functions.test_switches from public;

create function functions.test_switches_on() returns text
  language sql stable security definer set search_path = functions
  as $$ select coalesce(json_agg(name order by name), '[]'::json)::text from functions.test_switches $$;
revoke all on function functions.test_switches_on() from public;
grant execute on function functions.test_switches_on() to authenticated, service_role;

-- The account's line-up entry in the band: the live or tombstoned one brought up to date, else a
-- new one placed last.
create function functions.ensure_line_up_entry(p_band text, p_user uuid, p_account_role text, p_name text,
                                               p_line_up_role text, p_artist text) returns void
  language plpgsql volatile security definer set search_path = public
  as $$
declare
  band_owner uuid;
  entry_id text;
begin
  select owner_id into band_owner from public.bands where id = p_band;
  select id into entry_id from public.band_members
   where band_id = p_band and user_id = p_user order by deleted_at nulls first, created_at limit 1;
  if entry_id is not null then
    update public.band_members
       set deleted_at = null, account_role = p_account_role, updated_at = now(),
           name = coalesce(nullif(p_name, ''), name), role = coalesce(nullif(p_line_up_role, ''), role),
           artist_id = coalesce(p_artist, artist_id)
     where id = entry_id;
    return;
  end if;
  insert into public.band_members (id, band_id, name, artist_id, user_id, account_role, role, position, owner_id, sync_status)
  values (gen_random_uuid()::text, p_band, coalesce(nullif(p_name, ''), 'Member'), p_artist, p_user, p_account_role,
          nullif(p_line_up_role, ''),
          (select count(*) from public.band_members where band_id = p_band and deleted_at is null), band_owner, 'synced');
end $$;

-- The name a joined account's entry gets: its profile's display name, else its e-mail before "@".
create function functions.account_line_up_name(p_user uuid) returns text
  language sql stable security definer set search_path = public
  as $$
    select coalesce(nullif(trim(p.display_name), ''), nullif(split_part(coalesce(p.email, u.email), '@', 1), ''), 'Member')
      from auth.users u left join public.profiles p on p.id = u.id
     where u.id = p_user
  $$;

-- The function of 0008 answers what stays as it was (create, refusals of a role, unknown
-- actions) under its own name; the entry of the gateway handles the rest first.
alter function functions.band_invites(jsonb) rename to band_invites_first_form;
revoke all on function functions.band_invites_first_form(jsonb) from public, authenticated;

create function functions.band_invites(body jsonb) returns jsonb
  language plpgsql volatile security definer set search_path = public
  as $$
declare
  me uuid := auth.uid();
  action text := body ->> 'action';
  band text := body ->> 'band_id';
  new_role text := body ->> 'role';
  target uuid;
  band_owner uuid;
  caller_role text;
  membership public.band_account_memberships;
  answer jsonb;
begin
  if me is null or action is null or action not in ('redeem', 'add_member', 'remove_member', 'change_role')
     or (action in ('add_member', 'change_role') and (new_role is null or new_role not in ('admin', 'member', 'viewer'))) then
    return functions.band_invites_first_form(body);
  end if;
  case action
  when 'redeem' then
    answer := functions.band_invites_first_form(body);
    perform functions.ensure_line_up_entry(answer ->> 'band_id', me, answer ->> 'role', functions.account_line_up_name(me),
                                           null, null);
    return answer;
  when 'add_member' then
    if functions.band_role(band, me) is distinct from 'owner' and functions.band_role(band, me) is distinct from 'admin' then
      perform functions.refuse(403, 'forbidden', 'only the owner or an admin adds members');
    end if;
    begin
      target := (body ->> 'target_user_id')::uuid;
    exception when invalid_text_representation then
      perform functions.refuse(400, 'invalid_request', 'target_user_id is not an account id');
    end;
    if target = me then perform functions.refuse(400, 'self_add', 'cannot add yourself'); end if;
    if target is null or not exists (select 1 from auth.users where id = target) then
      perform functions.refuse(404, 'not_found', 'no such account');
    end if;
    perform functions.add_membership(band, target, new_role, me);
    perform functions.ensure_line_up_entry(band, target, new_role,
                                           coalesce(nullif(trim(body ->> 'member_name'), ''), functions.account_line_up_name(target)),
                                           body ->> 'member_role', body ->> 'artist_id');
    return '{}';
  else
    select * into membership from public.band_account_memberships where id = body ->> 'membership_id';
    if not found then perform functions.refuse(404, 'not_found', 'no such membership'); end if;
    select owner_id into band_owner from public.bands where id = membership.band_id;
    caller_role := functions.band_role(membership.band_id, me);
    if action = 'change_role' then
      if caller_role is distinct from 'owner' then
        perform functions.refuse(403, 'forbidden', 'only the band''s owner changes roles');
      end if;
      if membership.user_id = band_owner then
        perform functions.refuse(403, 'forbidden', 'the owner''s role is not changed this way');
      end if;
      update public.band_account_memberships set role = new_role, updated_at = now() where id = membership.id;
      update public.band_members set account_role = new_role, updated_at = now()
       where band_id = membership.band_id and user_id = membership.user_id and deleted_at is null;
      return '{}';
    end if;
    if not (caller_role in ('owner', 'admin') or membership.user_id = me) then
      perform functions.refuse(403, 'forbidden', 'not allowed to change this membership');
    end if;
    if membership.user_id = band_owner and me is distinct from band_owner then
      perform functions.refuse(403, 'forbidden', 'only the owner removes the owner');
    end if;
    update public.band_account_memberships set status = 'removed', deleted_at = now(), updated_at = now()
     where id = membership.id;
    return '{}';
  end case;
end $$;
revoke all on function functions.band_invites(jsonb) from public;
grant execute on function functions.band_invites(jsonb) to authenticated;

revoke all on function functions.ensure_line_up_entry(text, uuid, text, text, text, text) from public;
revoke all on function functions.account_line_up_name(uuid) from public;

-- A member's own leave: the one update a client makes to its membership row.
grant update (status, deleted_at, updated_at) on public.band_account_memberships to authenticated;
create policy band_account_memberships_leave on public.band_account_memberships for update to authenticated
  using (user_id = auth.uid() and status = 'active' and deleted_at is null)
  with check (user_id = auth.uid() and status = 'removed' and deleted_at is not null);
-- An account reads its own line-up entries, also of a band it has just left (its leave tombstones
-- them after the membership ended).
create policy band_members_own on public.band_members for select to authenticated using (user_id = auth.uid());
