-- The library repair's raise of the account's library generation: the caller's row (a missing row
-- counts as generation 1) raised by one, created on the first call, in one statement, so two
-- concurrent calls never return the same number. Only the signed-in account's own row is touched.

create or replace function public.bump_user_library_generation() returns bigint
language sql security definer set search_path = public as $$
  insert into public.user_library_sync_state as s (user_id, generation, updated_at)
  values (auth.uid(), 2, now())
  on conflict (user_id) do update set generation = s.generation + 1, updated_at = now()
  returning generation;
$$;
revoke all on function public.bump_user_library_generation() from public, anon;
grant execute on function public.bump_user_library_generation() to authenticated;
