-- Indexes for "Localizar" on large registers (optional): a name search of a
-- million customers then reads only the rows that match. Varnelo works
-- without them; with them, the server uses them by itself. The indexed
-- expression is exactly the one the program searches with: the name with its
-- accents taken off and its letters made small.
--
-- Needs the pg_trgm extension (Debian: postgresql-contrib) and a role allowed
-- to create it. Safe to load again.

set client_min_messages = warning;

create extension if not exists pg_trgm;

create index if not exists "Cliente_busca_nome" on "Cliente"
  using gin (lower(translate(cli_nom, 'ÁÀÂÃÄÅáàâãäåÉÈÊËéèêëÍÌÎÏíìîïÓÒÔÕÖóòôõöÚÙÛÜúùûüÇçÑñÝýÿ', 'AAAAAAaaaaaaEEEEeeeeIIIIiiiiOOOOOoooooUUUUuuuuCcNnYyy')) gin_trgm_ops);

create index if not exists "Estado_busca_nome" on "Estado"
  using gin (lower(translate(est_nom, 'ÁÀÂÃÄÅáàâãäåÉÈÊËéèêëÍÌÎÏíìîïÓÒÔÕÖóòôõöÚÙÛÜúùûüÇçÑñÝýÿ', 'AAAAAAaaaaaaEEEEeeeeIIIIiiiiOOOOOoooooUUUUuuuuCcNnYyy')) gin_trgm_ops);

-- Sorting a list by a column's title: a million customers sorted by name or
-- by município show their first screen at once, in either direction. The
-- program orders by the column and then the code, in the database's default
-- collation, as these indexes do.
create index if not exists "Cliente_ordem_nome" on "Cliente" (cli_nom, cli_cod);

create index if not exists "Cliente_ordem_municipio" on "Cliente" (cli_mun, cli_cod);
