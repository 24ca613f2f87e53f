"""Integrations with outside programs and services."""
