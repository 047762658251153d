-- Field-wise writes of several rows of one table in one call: each element of p_rows (an object
-- with "p_row_id", "p_fields", "p_updated_at" and "p_owner_id", as apply_field_lww takes them) is
-- applied by apply_field_lww, in order, in the call's one transaction, so a row it refuses refuses
-- the call as a whole and writes none of it (the client splits the call to find that row). Runs
-- with the caller's rights, as apply_field_lww does.
create function public.apply_field_lww_rows(p_table text, p_rows jsonb) returns void
  language plpgsql volatile set search_path = public
  as $$
declare
  r jsonb;
begin
  if jsonb_typeof(p_rows) is distinct from 'array' then
    raise exception using errcode = '22023', message = 'p_rows must be a JSON array';
  end if;
  for r in select value from jsonb_array_elements(p_rows) loop
    if jsonb_typeof(r) is distinct from 'object' or jsonb_typeof(r -> 'p_row_id') is distinct from 'string'
       or jsonb_typeof(r -> 'p_updated_at') is distinct from 'string' then
      raise exception using errcode = '22023',
        message = 'each element of p_rows must be an object with a text p_row_id and p_updated_at';
    end if;
    perform public.apply_field_lww(p_table, r ->> 'p_row_id', r -> 'p_fields', (r ->> 'p_updated_at')::timestamptz,
                                   (r ->> 'p_owner_id')::uuid);
  end loop;
end $$;

revoke all on function public.apply_field_lww_rows(text, jsonb) from public;
grant execute on function public.apply_field_lww_rows(text, jsonb) to authenticated, service_role;
