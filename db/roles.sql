-- The clerks' login role, varnelo_balconista: what Varnelo does, and nothing
-- more. Load it as a superuser into the program's database after
-- db/schema.sql, and again after the tables were made anew (grants go with a
-- table):
--
--   psql -v ON_ERROR_STOP=1 -v balconistas=12 -f db/roles.sql
--   psql -c '\password varnelo_balconista'
--
-- Safe to load again: the role is made once, its rights are given again.
--
-- The password is never written here. Without `senha` the role gets none
-- (a role without one cannot log in with a password) or keeps the one it
-- has; set it with psql's \password, which sends only its hash, or give it
-- as `-v senha=...` where a script must (the text then reaches the server,
-- and the shell's history if typed there).
--
-- `balconistas` is the number of clerks: the role may then hold twice as
-- many sessions at once (CONNECTION LIMIT), since a clerk's program briefly
-- holds its old session beside a new one while "Desconectar" ends the old.
-- Without it the limit stays as it is (none for a new role).
--
-- What comes before the first psql command (a line beginning with a
-- backslash) is plain SQL, which the tests load through ODBC as well.

set client_min_messages = warning;

-- A name no clerk would pick for their own account; Portuguese, as the
-- register's own names are.
do $$
begin
  if not exists (select from pg_roles where rolname = 'varnelo_balconista') then
    create role varnelo_balconista login;
  end if;
end
$$;

-- Whatever it held before: a login, and no power over the server.
alter role varnelo_balconista
  login nosuperuser nocreatedb nocreaterole noreplication nobypassrls inherit;

-- The register's two tables, read and written row by row. The schema's own
-- CREATE is not given: clerks make no tables.
grant usage on schema public to varnelo_balconista;
grant select, insert, update, delete on table "Estado", "Cliente" to varnelo_balconista;

-- Nothing else is given: what the program reads at each connect
-- (pg_control_system(), pg_current_wal_lsn(), pg_walfile_name(),
-- pg_postmaster_start_time(), its own sessions' backend_start in
-- pg_stat_activity), txid_status() after a lost answer, and
-- pg_terminate_backend() of the role's own old session are every role's
-- already. A superuser's session it cannot end, nor see what another role's
-- sessions run.

\if :{?senha}
alter role varnelo_balconista password :'senha';
\else
select rolpassword is null as sem_senha from pg_authid
  where rolname = 'varnelo_balconista' \gset
\if :sem_senha
\echo 'varnelo_balconista has no password: set one with \\password varnelo_balconista'
\endif
\endif

\if :{?balconistas}
select 2 * (:'balconistas')::integer as limite \gset
alter role varnelo_balconista connection limit :limite;
\endif
