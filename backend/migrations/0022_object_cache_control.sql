-- The cache control an upload sets, kept with its object and served back on every download: the
-- "cache-control" header of a plain upload, or "max-age=<cacheControl>" from the form field of a
-- multipart one; "no-cache" when the upload names none.
alter table storage.objects add column cache_control text not null default 'no-cache'
  check (length(cache_control) <= 256);
